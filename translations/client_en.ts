<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>client</name>
    <message>
        <source>Another instance of this program is already running</source>
        <translation>Another instance of this program is already running</translation>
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
        <translation>Connection to the workplace...</translation>
    </message>
</context>
</TS>
