#pragma once
// Python for script tests: `echo_both_ways(port, size, greeting)` connects to 127.0.0.1:port, sends
// `greeting` (which picks the echo target's mode) and then `size` bytes, reading them back at the same time;
// answers (bytes echoed, whether they are exactly what was sent). Imports sit inside the function because a
// connection script's top-level names are not visible to its functions.

namespace kvmr::test {

inline constexpr const char* kEchoBothWays = R"PY(
def echo_both_ways(port, size, greeting=b'ECHO\n'):
    import hashlib, os, socket, threading
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(greeting)
    sent = hashlib.sha256()
    def send():
        left = size
        while left:
            block = os.urandom(min(left, 1 << 20))
            sent.update(block)
            s.sendall(block)
            left -= len(block)
    sender = threading.Thread(target=send)
    sender.start()
    got = hashlib.sha256()
    count = 0
    while count < size:
        data = s.recv(1 << 20)
        if not data:
            break
        got.update(data)
        count += len(data)
    sender.join()
    s.close()
    return count, count == size and got.digest() == sent.digest()
)PY";

} // namespace kvmr::test
