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
    <message>
        <source>Connection error</source>
        <translation>Verbindungsfehler</translation>
    </message>
    <message>
        <source>Authentication is failed</source>
        <translation>Authentifizierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Server address is not set</source>
        <translation>Serveradresse ist nicht gesetzt</translation>
    </message>
    <message>
        <source>Authenticator is not selected</source>
        <translation>Kein Authentifikator ausgewählt</translation>
    </message>
</context>
<context>
    <name>connection</name>
    <message>
        <source>Connection to the workplace...</source>
        <translation>Verbindung zum Arbeitsplatz wird hergestellt...</translation>
    </message>
</context>
<context>
    <name>server_connection</name>
    <message>
        <source>Adding a new server</source>
        <translation>Neuen Server hinzufügen</translation>
    </message>
    <message>
        <source>Enter the connection server address</source>
        <translation>Adresse des Verbindungsservers eingeben</translation>
    </message>
</context>
<context>
    <name>server_setting</name>
    <message>
        <source>Profile update</source>
        <translation>Profil bearbeiten</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Comment</source>
        <translation>Kommentar</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>Authentifizierung</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Anmeldename</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Remember user</source>
        <translation>Benutzer merken</translation>
    </message>
</context>
</TS>
