/*
 * Finds supported music players on the session bus, reads their playback status and pauses them,
 * all by blocking D-Bus calls. Listing the players records each one's bus name together with the
 * unique connection that owns it. Status and pause requests then go to that connection, and a
 * separate check tells whether the name still belongs to it. Failed calls surface as
 * std::runtime_error, which the listing and the ownership check absorb and the others pass on.
 */
#include "platform/glib/GIOMprisPlayers.h"

#include <gio/gio.h>

#include <stdexcept>

#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

constexpr int kTimeoutMs = 2000;
// Ends in a dot, so what follows it begins with the player's own part of the name.
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// Returns a non-null reply of type replyType or throws, with the method's name in front of the
// message. Callers can unpack the reply without checking it again.
GVariantPtr callSync(GDBusConnection* connection, const char* destination, const char* path,
                     const char* interface, const char* method, GVariant* parameters,
                     const GVariantType* replyType) {
  GError* error = nullptr;
  // Without the no-auto-start flag, a message to a name nobody owns could make the bus launch its
  // service.
  GVariantPtr reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
      connection, destination, path, interface, method, parameters, replyType,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error));
  if (!reply) {
    const GErrorPtr owned = GErrorPtr::adopt(error);
    throw std::runtime_error(std::string(method) + ": " +
                             (owned ? owned.get()->message : "no reply"));
  }
  return reply;
}

}  // namespace

GIOMprisPlayers::GIOMprisPlayers() {
  connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (connection_ == nullptr) throw std::runtime_error("no session bus");
}

GIOMprisPlayers::~GIOMprisPlayers() {
  // Drops the reference g_bus_get_sync gave.
  GObjectPtr<GDBusConnection>::adopt(connection_);
}

// Compares the whole part between the prefix and the next dot.
// "org.mpris.MediaPlayer2.spotify.instance4711" leaves "spotify.instance4711", hence "spotify",
// and is accepted; "spotifyx" is not. Without a further dot, find gives npos and substr takes
// everything.
bool GIOMprisPlayers::supported(const std::string& busName) {
  if (!busName.starts_with(kPrefix)) return false;
  const std::string rest = busName.substr(kPrefix.size());
  const std::string player = rest.substr(0, rest.find('.'));
  return player == "spotify" || player == "rhythmbox" || player == "elisa" ||
         player == "GnomeMusic";
}

std::string GIOMprisPlayers::ownerOf(const std::string& name) {
  const GVariantPtr reply =
      callSync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "GetNameOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"));
  // "&s" borrows the text from `reply`; the returned std::string copies it before the reply is
  // released.
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

std::vector<MediaPlayers::Player> GIOMprisPlayers::running() {
  const GVariantPtr reply =
      callSync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "ListNames", nullptr, G_VARIANT_TYPE("(as)"));
  // "as" allocates this iterator, so it has to be freed after the loop. The names it yields belong
  // to the reply.
  GVariantIter* names = nullptr;
  g_variant_get(reply.get(), "(as)", &names);
  std::vector<Player> players;
  const gchar* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) {
    const std::string busName = name;
    if (!supported(busName)) continue;
    try {
      // A plain prefix test is enough here, because supported() has already turned away names such
      // as "spotifyx".
      const bool spotify = busName.starts_with(std::string(kPrefix) + "spotify");
      players.push_back({busName, ownerOf(busName), spotify ? "Spotify" : "音楽プレーヤー"});
    } catch (const std::runtime_error&) {
      // Gone between the listing and the question: nothing to pause.
    }
  }
  g_variant_iter_free(names);
  return players;
}

// A player that quit and came back has a new unique name, so it no longer matches. A name without
// an owner makes ownerOf throw, which also counts as not current.
bool GIOMprisPlayers::stillCurrent(const Player& player) {
  try {
    return ownerOf(player.name) == player.owner;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string GIOMprisPlayers::playbackStatus(const Player& player) {
  const GVariantPtr reply = callSync(
      connection_, player.owner.c_str(), kPlayerPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"), G_VARIANT_TYPE("(v)"));
  // Properties.Get wraps its result in a variant. Unpacking "(v)" gives a new reference to the
  // inner value, which `owned` releases.
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  const GVariantPtr owned = GVariantPtr::adopt(value);
  // The "(v)" reply type says nothing about what is inside, and g_variant_get_string requires a
  // string.
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    throw std::runtime_error("PlaybackStatus is not a text");
  return g_variant_get_string(value, nullptr);
}

// Waits for the empty reply, so a player that refuses or does not answer makes this throw.
void GIOMprisPlayers::pause(const Player& player) {
  callSync(connection_, player.owner.c_str(), kPlayerPath, kPlayerInterface, "Pause", nullptr,
           G_VARIANT_TYPE("()"));
}

}  // namespace norvale
