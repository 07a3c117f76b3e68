#!/usr/bin/python3
"""The anchor of the tunnel benchmark: a local TCP listener whose every connection is relayed over a
python3-websockets client connection to URL (subprotocol "binary", 256 KiB reads). Prints its port."""
import asyncio
import sys

import websockets


async def relay(url, reader, writer):
    async with websockets.connect(url, subprotocols=["binary"], max_size=None, compression=None,
                                  ping_interval=None) as ws:
        async def up():
            while True:
                data = await reader.read(262144)
                if not data:
                    break
                await ws.send(data)
            await ws.close()

        async def down():
            async for message in ws:
                writer.write(message)
                await writer.drain()
            writer.close()

        await asyncio.gather(up(), down())


async def main(url):
    server = await asyncio.start_server(lambda r, w: relay(url, r, w), "127.0.0.1", 0, backlog=1024)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1]))
