// libsecret is opened when the credential store is first used, not with the program: it brings GIO and
// GObject with it, which only the keyring needs. The functions of libsecret, GIO and GObject that this
// component calls are defined here, hidden, each forwarding to the library's own; GLib itself comes with Qt
// and is linked as usual.

#include "client/core/lazylibrary.h"

#include <libsecret/secret.h>

namespace {

// Looked up through libsecret: its own dependencies (GIO, GObject) answer for their functions.
client::LazyLibrary& libsecret() {
    static client::LazyLibrary library(KVMR_SECRET_SONAME, "credential store library");
    return library;
}

} // namespace

// The address of the library's own `name`, looked up once; `name` also gives the type.
#define REAL(name) static auto* const real = libsecret().function<decltype(name)>(#name)

// Hidden: the definitions serve this library only, never another library's use of these.
#define HIDDEN __attribute__((visibility("hidden")))

extern "C" {

HIDDEN GType secret_service_get_type(void) {
    REAL(secret_service_get_type);
    return real();
}

HIDDEN SecretService* secret_service_open_sync(GType type, const gchar* busName, SecretServiceFlags flags,
                                               GCancellable* cancellable, GError** error) {
    REAL(secret_service_open_sync);
    return real(type, busName, flags, cancellable, error);
}

HIDDEN gint secret_service_unlock_sync(SecretService* service, GList* objects, GCancellable* cancellable,
                                       GList** unlocked, GError** error) {
    REAL(secret_service_unlock_sync);
    return real(service, objects, cancellable, unlocked, error);
}

HIDDEN SecretCollection* secret_collection_for_alias_sync(SecretService* service, const gchar* alias,
                                                          SecretCollectionFlags flags,
                                                          GCancellable* cancellable, GError** error) {
    REAL(secret_collection_for_alias_sync);
    return real(service, alias, flags, cancellable, error);
}

HIDDEN GList* secret_collection_search_sync(SecretCollection* collection, const SecretSchema* schema,
                                            GHashTable* attributes, SecretSearchFlags flags,
                                            GCancellable* cancellable, GError** error) {
    REAL(secret_collection_search_sync);
    return real(collection, schema, attributes, flags, cancellable, error);
}

HIDDEN SecretItem* secret_item_create_sync(SecretCollection* collection, const SecretSchema* schema,
                                           GHashTable* attributes, const gchar* label, SecretValue* value,
                                           SecretItemCreateFlags flags, GCancellable* cancellable,
                                           GError** error) {
    REAL(secret_item_create_sync);
    return real(collection, schema, attributes, label, value, flags, cancellable, error);
}

HIDDEN gboolean secret_item_delete_sync(SecretItem* item, GCancellable* cancellable, GError** error) {
    REAL(secret_item_delete_sync);
    return real(item, cancellable, error);
}

HIDDEN gboolean secret_item_load_secret_sync(SecretItem* item, GCancellable* cancellable, GError** error) {
    REAL(secret_item_load_secret_sync);
    return real(item, cancellable, error);
}

HIDDEN SecretValue* secret_item_get_secret(SecretItem* item) {
    REAL(secret_item_get_secret);
    return real(item);
}

HIDDEN SecretValue* secret_value_new(const gchar* secret, gssize length, const gchar* contentType) {
    REAL(secret_value_new);
    return real(secret, length, contentType);
}

HIDDEN const gchar* secret_value_get(SecretValue* value, gsize* length) {
    REAL(secret_value_get);
    return real(value, length);
}

HIDDEN void secret_value_unref(gpointer value) {
    REAL(secret_value_unref);
    real(value);
}

HIDDEN GDBusConnection* g_bus_get_sync(GBusType type, GCancellable* cancellable, GError** error) {
    REAL(g_bus_get_sync);
    return real(type, cancellable, error);
}

HIDDEN GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* busName,
                                             const gchar* objectPath, const gchar* interfaceName,
                                             const gchar* methodName, GVariant* parameters,
                                             const GVariantType* replyType, GDBusCallFlags flags,
                                             gint timeoutMs, GCancellable* cancellable, GError** error) {
    REAL(g_dbus_connection_call_sync);
    return real(connection, busName, objectPath, interfaceName, methodName, parameters, replyType, flags,
                timeoutMs, cancellable, error);
}

HIDDEN void g_dbus_connection_set_exit_on_close(GDBusConnection* connection, gboolean exitOnClose) {
    REAL(g_dbus_connection_set_exit_on_close);
    real(connection, exitOnClose);
}

HIDDEN GType g_dbus_proxy_get_type(void) {
    REAL(g_dbus_proxy_get_type);
    return real();
}

HIDDEN GDBusConnection* g_dbus_proxy_get_connection(GDBusProxy* proxy) {
    REAL(g_dbus_proxy_get_connection);
    return real(proxy);
}

HIDDEN const gchar* g_dbus_proxy_get_name(GDBusProxy* proxy) {
    REAL(g_dbus_proxy_get_name);
    return real(proxy);
}

HIDDEN const gchar* g_dbus_proxy_get_object_path(GDBusProxy* proxy) {
    REAL(g_dbus_proxy_get_object_path);
    return real(proxy);
}

HIDDEN const gchar* g_dbus_proxy_get_interface_name(GDBusProxy* proxy) {
    REAL(g_dbus_proxy_get_interface_name);
    return real(proxy);
}

HIDDEN GTypeInstance* g_type_check_instance_cast(GTypeInstance* instance, GType type) {
    REAL(g_type_check_instance_cast);
    return real(instance, type);
}

// In parentheses: GLib's headers make g_object_ref a macro that keeps the argument's type.
HIDDEN gpointer(g_object_ref)(gpointer object) {
    static auto* const real = libsecret().function<gpointer(gpointer)>("g_object_ref");
    return real(object);
}

HIDDEN void g_object_unref(gpointer object) {
    REAL(g_object_unref);
    real(object);
}

} // extern "C"
