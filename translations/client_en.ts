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
    <message>
        <source>Show</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Toolbar</translation>
    </message>
    <message>
        <source>Virtual Desktop Connection Manager</source>
        <translation>Virtual Desktop Connection Manager</translation>
    </message>
    <message>
        <source>Confirmation</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>Do you really want to leave?</source>
        <translation>Do you really want to leave?</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Error accessing{}. Check network connection settings.</source>
        <translation>Error accessing{}. Check network connection settings.</translation>
    </message>
    <message>
        <source>ConnectionReadTimeOut</source>
        <translation>ConnectionReadTimeOut</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>the server</source>
        <translation>the server</translation>
    </message>
    <message>
        <source>Signing in to %1...</source>
        <translation>Signing in to %1...</translation>
    </message>
    <message>
        <source>Signed in to %1</source>
        <translation>Signed in to %1</translation>
    </message>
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
    <name>connection</name>
    <message>
        <source>Connection to the workplace...</source>
        <translation>Connection to the workplace...</translation>
    </message>
</context>
<context>
    <name>NetworkRequestForm</name>
    <message>
        <source>Please wait</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>Waiting for the server's answer...</source>
        <translation>Waiting for the server's answer...</translation>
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
