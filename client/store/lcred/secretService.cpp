/*
 * Implements the three store hooks on the Secret Service through libsecret and GDBus. Each hook
 * opens the session bus, a service proxy and the default collection, unlocking the collection if
 * needed, then finds the item by its service and username attributes. The item is also unlocked
 * before it is read or deleted. RAII wrappers release every GObject, hash table, SecretValue,
 * GVariant and GError on every path, including throws.
 */
#include "client/store/lcred/secretService.h"

#include <libsecret/secret.h>

#include <memory>

namespace client::lcred::secretService {

namespace {

const char* const CONTENT_TYPE = "text/plain";
// -1 lets GDBus use its default call timeout.
const int DEFAULT_TIMEOUT = -1;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GHashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

// Owns a GError filled in by a GLib call and throws it as client::Error.
class GErrorSlot {
  public:
    ~GErrorSlot() { g_clear_error(&error_); }
    // Overloading unary & lets `&error` be passed straight to GLib calls that expect a GError**.
    GError** operator&() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    std::string message() const { return error_ ? error_->message : "unknown error"; }
    [[noreturn]] void raise(const std::string& prefix = {}) const { throw client::Error(prefix + message()); }

  private:
    GError* error_ = nullptr;
};

// The default collection, unlocked, with the service proxy and the bus connection it lives on.
struct Collection {
    // Declared first, so destroyed last: the proxies are released before the connection they use.
    GPtr<GDBusConnection> connection;
    GPtr<SecretService> service;
    GPtr<SecretCollection> collection;
};

// The process's session-bus connection, made anew when there is none. A bus that goes away then fails the
// next call instead of ending the process.
GPtr<GDBusConnection> openSessionBus() {
    GErrorSlot error;
    GPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!connection) error.raise();
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

// The Locked property of a collection or item, read afresh from the service.
bool isLocked(GDBusProxy* object) {
    GErrorSlot error;
    // Calls Properties.Get on the object's bus name, path and interface instead of using the
    // proxy's cached properties.
    std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(object), g_dbus_proxy_get_name(object),
        g_dbus_proxy_get_object_path(object), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", g_dbus_proxy_get_interface_name(object), "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, DEFAULT_TIMEOUT, nullptr, &error));
    if (!reply) error.raise();
    GVariant* boxed = nullptr;
    // The reply is a tuple holding one variant, and the boxed value must itself be a boolean.
    g_variant_get(reply.get(), "(v)", &boxed);
    std::unique_ptr<GVariant, GVariantUnref> value(boxed);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        throw client::Error("The Secret Service gave a malformed Locked property");
    return g_variant_get_boolean(value.get());
}

void unlockCollection(SecretService* service, GDBusProxy* item) {
    // When the object is already unlocked, no unlock request is sent to the service.
    if (!isLocked(item)) return;
    GErrorSlot error;
    // A one-element list built on the stack, holding just the object to unlock.
    GList objects = {item, nullptr, nullptr};
    // The answer is not used: the locked state read afterwards decides.
    if (secret_service_unlock_sync(service, &objects, nullptr, nullptr, &error) < 0 && error) error.raise();
    if (isLocked(item)) throw client::Error("Failed to unlock");
}

Collection getCollection() {
    Collection result;
    result.connection = openSessionBus();
    GErrorSlot error;
    const std::string failed = "Failed to get the collection: ";
    // A service proxy of its own (not the process-wide one), on the connection just made.
    result.service.reset(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error));
    if (!result.service) error.raise(failed);
    // A missing default alias gives no collection and no error, and the check below tells that
    // case apart from a failed call.
    result.collection.reset(secret_collection_for_alias_sync(result.service.get(), SECRET_COLLECTION_DEFAULT,
                                                             SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) error.raise(failed);
    if (!result.collection) throw client::Error(failed + "the Secret Service has no default collection");
    // Every hook goes through here, so each one works on an unlocked default collection or fails
    // with "Failed to unlock".
    unlockCollection(result.service.get(), G_DBUS_PROXY(result.collection.get()));
    return result;
}

std::unique_ptr<GHashTable, GHashTableUnref> attributesOf(const std::string& service,
                                                          const std::string& username) {
    std::unique_ptr<GHashTable, GHashTableUnref> attributes(
        g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("username"), g_strdup(username.c_str()));
    return attributes;
}

// The first item of (service, username) in the service's order, or nothing.
GPtr<SecretItem> findItem(const Collection& c, const std::string& service, const std::string& username) {
    GErrorSlot error;
    auto attributes = attributesOf(service, username);
    GList* found = secret_collection_search_sync(c.collection.get(), nullptr, attributes.get(),
                                                 SECRET_SEARCH_NONE, nullptr, &error);
    if (error) {
        // Any items returned alongside an error are released before the throw.
        g_list_free_full(found, g_object_unref);
        error.raise();
    }
    // The first item gets a reference of its own, so it outlives the list freed next.
    GPtr<SecretItem> first(found ? static_cast<SecretItem*>(g_object_ref(found->data)) : nullptr);
    g_list_free_full(found, g_object_unref);
    return first;
}

} // namespace

std::optional<std::string> Credential::_getPassword(const std::string& username) {
    Collection c = getCollection();
    // An unset service is searched for as the empty string, just as _setPassword stores it.
    GPtr<SecretItem> item = findItem(c, service_.value_or(std::string()), username);
    if (!item) return std::nullopt;
    // An item carries its own lock state, so it is unlocked as well before its secret is loaded.
    unlockCollection(c.service.get(), G_DBUS_PROXY(item.get()));
    GErrorSlot error;
    if (!secret_item_load_secret_sync(item.get(), nullptr, &error)) error.raise();
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item.get()));
    if (!value) throw client::Error("The Secret Service gave no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // A secret that is not valid UTF-8 is refused here; the key derivation counts UTF-8
    // characters.
    if (!g_utf8_validate(bytes, gssize(length), nullptr))
        throw client::Error("The stored secret is not valid UTF-8 text");
    return std::string(bytes, length);
}

void Credential::_setPassword(const std::string& username, const std::string& password) {
    Collection c = getCollection();
    const std::string service = service_.value_or(std::string());
    auto attributes = attributesOf(service, username);
    // e.g. "Password for 'login' on 'app'".
    const std::string label = "Password for '" + username + "' on '" + service + "'";
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(password.data(), gssize(password.size()), CONTENT_TYPE));
    GErrorSlot error;
    // SECRET_ITEM_CREATE_REPLACE replaces an existing item with the same attributes instead of
    // adding a second one.
    GPtr<SecretItem> item(secret_item_create_sync(c.collection.get(), nullptr, attributes.get(),
                                                  label.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                  nullptr, &error));
    if (!item) error.raise();
}

void Credential::_deletePassword(const std::string& username) {
    Collection c = getCollection();
    GPtr<SecretItem> item = findItem(c, service_.value_or(std::string()), username);
    // Deleting an entry that is not there does nothing and raises nothing.
    if (!item) return;
    unlockCollection(c.service.get(), G_DBUS_PROXY(item.get()));
    GErrorSlot error;
    if (!secret_item_delete_sync(item.get(), nullptr, &error)) error.raise();
}

} // namespace client::lcred::secretService
