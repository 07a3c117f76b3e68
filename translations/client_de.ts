<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>client</name>
    <message>
        <source>Another instance of this program is already running</source>
        <translation>Eine andere Instanz dieses Programms läuft bereits</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
</context>
<context>
    <name>connection</name>
    <message>
        <source>Connection to the workplace...</source>
        <translation>Verbindung zum Arbeitsplatz wird hergestellt...</translation>
    </message>
</context>
</TS>
