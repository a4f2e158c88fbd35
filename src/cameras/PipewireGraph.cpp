// SPDX-License-Identifier: GPL-3.0-or-later
#include "cameras/PipewireGraph.h"

#include "cameras/PipewireLoop.h"

#include <pipewire/pipewire.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using Properties = std::map<std::string, std::string>;

// Copies the strings, because the dictionary a callback receives belongs to PipeWire and need not
// outlast the call. A null dictionary gives an empty map, and an item lacking its key or value is
// skipped.
Properties properties_of(const spa_dict *dict) {
  Properties props;
  if (dict == nullptr)
    return props;
  const spa_dict_item *item = nullptr;
  spa_dict_for_each(item, dict) {
    if (item->key != nullptr && item->value != nullptr)
      props[item->key] = item->value;
  }
  return props;
}

// A missing key reads as an empty string, the same as a property set to nothing; node_of's
// fallbacks test for just that.
std::string value_of(const Properties &props, const char *key) {
  const auto found = props.find(key);
  return found == props.end() ? std::string() : found->second;
}

// One bound node or device: its full properties come in its info event
// (the registry's announcement carries only a few of them).
struct Bound {
  pw_proxy *proxy = nullptr;
  // PipeWire links this hook into the proxy's listener list and calls back with the Bound's
  // address, so a Bound must not move while it listens. The map therefore holds it by pointer.
  spa_hook listener{};
  Properties props;
  bool is_node = false;
};

// The state of one list() call, on that call's stack. The callbacks reach it through their data
// pointer on the loop's thread, with the loop's lock held.
struct Listing {
  PipewireLoop *loop = nullptr;
  pw_registry *registry = nullptr;
  spa_hook registry_listener{};
  spa_hook core_listener{};
  // Keyed by global id, nodes and devices together, so that a node's device.id finds its device
  // here.
  std::map<uint32_t, std::unique_ptr<Bound>> bound;
  // Number of the sync still awaited; done events bearing another number are ignored.
  int sync_seq = -1;
  int syncs_done = 0;
  bool failed = false;
};

// Replaces the announced properties as a whole rather than merging into them.
void on_node_info(void *data, const pw_node_info *info) {
  static_cast<Bound *>(data)->props = properties_of(info->props);
}

void on_device_info(void *data, const pw_device_info *info) {
  static_cast<Bound *>(data)->props = properties_of(info->props);
}

const pw_node_events node_events = [] {
  pw_node_events events{};
  events.version = PW_VERSION_NODE_EVENTS;
  events.info = on_node_info;
  return events;
}();

const pw_device_events device_events = [] {
  pw_device_events events{};
  events.version = PW_VERSION_DEVICE_EVENTS;
  events.info = on_device_info;
  return events;
}();

// Lets go of what was bound for `id`: its listener first, so no event of
// its proxy can reach a Bound that is gone.
void forget(Listing &listing, uint32_t id) {
  const auto found = listing.bound.find(id);
  if (found == listing.bound.end())
    return;
  spa_hook_remove(&found->second->listener);
  pw_proxy_destroy(found->second->proxy);
  listing.bound.erase(found);
}

void on_global(void *data, uint32_t id, uint32_t, const char *type, uint32_t,
               const spa_dict *props) {
  auto &listing = *static_cast<Listing *>(data);
  // An id can be announced again: a connection whose permissions the
  // session manager changes (the camera portal's) sees its globals removed
  // and added anew. The old proxy must not outlive its Bound.
  forget(listing, id);
  const bool node = std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0;
  const bool device = std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0;
  if (!node && !device)
    return;
  const char *media_class = props != nullptr ? spa_dict_lookup(props, PW_KEY_MEDIA_CLASS) : nullptr;
  // Compares the six characters of the prefix: "Video/Source" and "Video/Device" pass,
  // "Audio/Sink" does not. Devices are kept as well because a node may lack its own bus path or
  // API.
  if (media_class == nullptr || std::strncmp(media_class, "Video/", 6) != 0)
    return;
  auto bound = std::make_unique<Bound>();
  bound->is_node = node;
  bound->props = properties_of(props);
  bound->proxy = static_cast<pw_proxy *>(
      pw_registry_bind(listing.registry, id, type, node ? PW_VERSION_NODE : PW_VERSION_DEVICE, 0));
  // Leaves before a listener is added or the entry stored, so forget() and the final cleanup only
  // meet entries with a live proxy and a linked hook.
  if (bound->proxy == nullptr)
    return;
  if (node)
    pw_proxy_add_object_listener(bound->proxy, &bound->listener, &node_events, bound.get());
  else
    pw_proxy_add_object_listener(bound->proxy, &bound->listener, &device_events, bound.get());
  // Moving the pointer leaves the Bound where it is, so the address given to the listener stays
  // good.
  listing.bound[id] = std::move(bound);
}

void on_global_remove(void *data, uint32_t id) { forget(*static_cast<Listing *>(data), id); }

const pw_registry_events registry_events = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = on_global;
  events.global_remove = on_global_remove;
  return events;
}();

// Two round trips: after the first every global is announced (and bound),
// after the second every bound object's info has come.
void on_core_done(void *data, uint32_t id, int seq) {
  auto &listing = *static_cast<Listing *>(data);
  if (id != PW_ID_CORE || seq != listing.sync_seq)
    return;
  ++listing.syncs_done;
  // The binds were sent while the globals came in, before this second sync, so its answer follows
  // their info events. The count then reaches 2 and the wait in list() ends.
  if (listing.syncs_done == 1)
    listing.sync_seq = pw_core_sync(listing.loop->core(), PW_ID_CORE, 0);
  listing.loop->wake();
}

void on_core_error(void *data, uint32_t id, int, int, const char *) {
  auto &listing = *static_cast<Listing *>(data);
  // An error on another object, such as a node that vanished while being bound, does not spoil the
  // listing; one on the core ends the wait at once instead of at the deadline.
  if (id == PW_ID_CORE) {
    listing.failed = true;
    listing.loop->wake();
  }
}

const pw_core_events core_events = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.done = on_core_done;
  events.error = on_core_error;
  return events;
}();

// The node's own bus path and API win; the device only fills in what is empty. The device is null
// when the node names none that was bound.
PipewireNode node_of(const Properties &props, const Properties *device) {
  PipewireNode node{.serial = value_of(props, PW_KEY_OBJECT_SERIAL),
                    .media_class = value_of(props, PW_KEY_MEDIA_CLASS),
                    .media_role = value_of(props, PW_KEY_MEDIA_ROLE),
                    .node_name = value_of(props, PW_KEY_NODE_NAME),
                    .object_path = value_of(props, PW_KEY_OBJECT_PATH),
                    .description = value_of(props, PW_KEY_NODE_DESCRIPTION),
                    .bus_path = value_of(props, PW_KEY_DEVICE_BUS_PATH),
                    .api = value_of(props, PW_KEY_DEVICE_API)};
  if (device != nullptr) {
    if (node.bus_path.empty())
      node.bus_path = value_of(*device, PW_KEY_DEVICE_BUS_PATH);
    if (node.api.empty())
      node.api = value_of(*device, PW_KEY_DEVICE_API);
  }
  return node;
}

} // namespace

bool PipewireGraph::answers() {
  PipewireLoop loop("orvanta-ask");
  // Declared after the loop so that it is released first: the loop's destructor takes the lock
  // itself and then joins the thread.
  PipewireLoop::Lock lock(loop);
  return loop.connect();
}

std::optional<std::vector<PipewireNode>> PipewireGraph::list(std::shared_ptr<PipewireLoop> via) {
  const bool own = via == nullptr;
  const std::shared_ptr<PipewireLoop> shared =
      own ? std::make_shared<PipewireLoop>("orvanta-list") : std::move(via);
  PipewireLoop &loop = *shared;
  Listing listing;
  listing.loop = &loop;
  std::optional<std::vector<PipewireNode>> nodes;
  PipewireLoop::Lock lock(loop);
  if (own && !loop.connect())
    return std::nullopt;
  if (loop.core() == nullptr)
    return std::nullopt;
  // The lock is held from here until wait_until releases it, so no callback runs before the
  // listeners and the first sync are in place.
  pw_core_add_listener(loop.core(), &listing.core_listener, &core_events, &listing);
  listing.registry = pw_core_get_registry(loop.core(), PW_VERSION_REGISTRY, 0);
  if (listing.registry != nullptr) {
    pw_registry_add_listener(listing.registry, &listing.registry_listener, &registry_events,
                             &listing);
    listing.sync_seq = pw_core_sync(loop.core(), PW_ID_CORE, 0);
    // Both round trips share this one deadline.
    const bool answered = loop.wait_until(std::chrono::steady_clock::now() + list_wait, [&] {
      return listing.syncs_done >= 2 || listing.failed;
    });
    if (answered && !listing.failed) {
      // From here an empty vector means a graph without video nodes, while nullopt means no
      // answer.
      nodes.emplace();
      for (const auto &[id, bound] : listing.bound) {
        if (!bound->is_node)
          continue;
        const Properties *device = nullptr;
        if (const std::string device_id = value_of(bound->props, PW_KEY_DEVICE_ID);
            !device_id.empty()) {
          // A device.id of "42" looks up key 42. An id that is not bound, or that belongs to a
          // node, leaves the device null.
          const auto found = listing.bound.find(
              static_cast<uint32_t>(std::strtoul(device_id.c_str(), nullptr, 10)));
          if (found != listing.bound.end() && !found->second->is_node)
            device = &found->second->props;
        }
        nodes->push_back(node_of(bound->props, device));
      }
    }
  }
  // Runs after success, timeout and error alike, still under the lock. A shared loop goes on
  // running after this call, and a hook left behind would point into the Listing on this stack.
  for (auto &[id, bound] : listing.bound) {
    spa_hook_remove(&bound->listener);
    pw_proxy_destroy(bound->proxy);
  }
  if (listing.registry != nullptr) {
    spa_hook_remove(&listing.registry_listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(listing.registry));
  }
  // Only the listener goes; the core belongs to the loop, which disconnects it when destroyed.
  spa_hook_remove(&listing.core_listener);
  return nodes;
}
