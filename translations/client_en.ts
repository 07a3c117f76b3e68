<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>KelvamoorConnection</name>
    <message>
        <source>VDI Connection</source>
        <translation>VDI Connection</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>NetworkRequestForm</name>
    <message>
        <source>Please wait</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>Waiting for the server&apos;s answer...</source>
        <translation>Waiting for the server&apos;s answer...</translation>
    </message>
</context>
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
        <translation>The server did not answer in time. Check network connection settings.</translation>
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
    <message>
        <source>Sign in</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Authenticator</source>
        <translation>Authenticator</translation>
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
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>Service</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>The web view cannot run as root with its sandbox. Start the program as a normal user, or start it with the option --no-sandbox.</source>
        <translation>The web view cannot run as root with its sandbox. Start the program as a normal user, or start it with the option --no-sandbox.</translation>
    </message>
    <message>
        <source>Transport for connection is not set</source>
        <translation>Transport for connection is not set</translation>
    </message>
    <message>
        <source>Add server</source>
        <translation>Add server</translation>
    </message>
    <message>
        <source>Refresh List</source>
        <translation>Refresh List</translation>
    </message>
    <message>
        <source>List of servers to connect</source>
        <translation>List of servers to connect</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Are you sure you want to delete?</source>
        <translation>Are you sure you want to delete?</translation>
    </message>
    <message>
        <source>Removing the server</source>
        <translation>Removing the server</translation>
    </message>
    <message>
        <source>Connected to server</source>
        <translation>Connected to server</translation>
    </message>
    <message>
        <source>Maintenance</source>
        <translation>Maintenance</translation>
    </message>
    <message>
        <source>Is used</source>
        <translation>Is used</translation>
    </message>
    <message>
        <source>help_url</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>Connection transports</source>
        <translation>Connection transports</translation>
    </message>
    <message>
        <source>The password could not be kept, the user is not remembered: %1</source>
        <translation>The password could not be kept, the user is not remembered: %1</translation>
    </message>
    <message>
        <source>Job group</source>
        <translation>Job group</translation>
    </message>
    <message>
        <source>Update Status</source>
        <translation>Update Status</translation>
    </message>
    <message>
        <source>The server&apos;s certificate was not accepted.</source>
        <translation>The server&apos;s certificate was not accepted.</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Confirm Exit...</source>
        <translation>Confirm Exit...</translation>
    </message>
    <message>
        <source>Are you sure you want to exit ?</source>
        <translation>Are you sure you want to exit ?</translation>
    </message>
    <message>
        <source>%1 more desktops are not shown: the list holds %2.</source>
        <translation>%1 more desktops are not shown: the list holds %2.</translation>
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
