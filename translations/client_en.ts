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
<context>
    <name>client</name>
    <message>
        <source>Connection error</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>Authentication is failed</source>
        <translation>Authentication is failed</translation>
    </message>
    <message>
        <source>Server address is not set</source>
        <translation>Server address is not set</translation>
    </message>
    <message>
        <source>Authenticator is not selected</source>
        <translation>Authenticator is not selected</translation>
    </message>
</context>
<context>
    <name>server_connection</name>
    <message>
        <source>Adding a new server</source>
        <translation>Adding a new server</translation>
    </message>
    <message>
        <source>Enter the connection server address</source>
        <translation>Enter the connection server address</translation>
    </message>
</context>
<context>
    <name>server_setting</name>
    <message>
        <source>Profile update</source>
        <translation>Profile update</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Authentication</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Remember user</source>
        <translation>Remember user</translation>
    </message>
</context>
</TS>
