<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>KelvamoorConnection</name>
    <message>
        <source>VDI Connection</source>
        <translation>VDI-Verbindung</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>NetworkRequestForm</name>
    <message>
        <source>Please wait</source>
        <translation>Bitte warten</translation>
    </message>
    <message>
        <source>Waiting for the server&apos;s answer...</source>
        <translation>Warten auf die Antwort des Servers...</translation>
    </message>
</context>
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
    <message>
        <source>Sign in</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Authenticator</source>
        <translation>Authentifikator</translation>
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
        <source>Sign In</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Service</source>
        <translation>Dienst</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Error accessing{}. Check network connection settings.</source>
        <translation>Fehler beim Zugriff auf{}. Prüfen Sie die Netzwerkeinstellungen.</translation>
    </message>
    <message>
        <source>ConnectionReadTimeOut</source>
        <translation>Der Server hat nicht rechtzeitig geantwortet. Prüfen Sie die Netzwerkeinstellungen.</translation>
    </message>
    <message>
        <source>The web view cannot run as root with its sandbox. Start the program as a normal user, or start it with the option --no-sandbox.</source>
        <translation>Die Webansicht kann als root nicht mit ihrer Sandbox laufen. Starten Sie das Programm als normaler Benutzer oder mit der Option --no-sandbox.</translation>
    </message>
    <message>
        <source>Transport for connection is not set</source>
        <translation>Kein Transport für die Verbindung gewählt</translation>
    </message>
    <message>
        <source>Add server</source>
        <translation>Server hinzufügen</translation>
    </message>
    <message>
        <source>Refresh List</source>
        <translation>Liste aktualisieren</translation>
    </message>
    <message>
        <source>List of servers to connect</source>
        <translation>Liste der Server zum Verbinden</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Are you sure you want to delete?</source>
        <translation>Wirklich löschen?</translation>
    </message>
    <message>
        <source>Removing the server</source>
        <translation>Server entfernen</translation>
    </message>
    <message>
        <source>Connected to server</source>
        <translation>Verbunden mit Server</translation>
    </message>
    <message>
        <source>Maintenance</source>
        <translation>Wartung</translation>
    </message>
    <message>
        <source>Is used</source>
        <translation>In Benutzung</translation>
    </message>
    <message>
        <source>help_url</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Connection transports</source>
        <translation>Verbindungsarten</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>Hide</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Virtual Desktop Connection Manager</source>
        <translation>Verbindungsmanager für virtuelle Desktops</translation>
    </message>
    <message>
        <source>Confirmation</source>
        <translation>Bestätigung</translation>
    </message>
    <message>
        <source>Do you really want to leave?</source>
        <translation>Wollen Sie das Programm wirklich beenden?</translation>
    </message>
    <message>
        <source>The password could not be kept, the user is not remembered: %1</source>
        <translation>Das Passwort konnte nicht gespeichert werden, der Benutzer wird nicht gemerkt: %1</translation>
    </message>
    <message>
        <source>Job group</source>
        <translation>Arbeitsgruppe</translation>
    </message>
    <message>
        <source>Update Status</source>
        <translation>Status aktualisieren</translation>
    </message>
    <message>
        <source>The server&apos;s certificate was not accepted.</source>
        <translation>Das Zertifikat des Servers wurde nicht akzeptiert.</translation>
    </message>
    <message>
        <source>the server</source>
        <translation>dem Server</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Confirm Exit...</source>
        <translation>Beenden bestätigen...</translation>
    </message>
    <message>
        <source>Are you sure you want to exit ?</source>
        <translation>Wollen Sie wirklich beenden?</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>%1 more desktops are not shown: the list holds %2.</source>
        <translation>%1 weitere Desktops werden nicht angezeigt: die Liste fasst %2.</translation>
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
