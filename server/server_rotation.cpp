// server_rotation.cpp - a new round on another map of the rotation or on the round's own map
// again. With the encoder's worker the map file is read, decoded and encoded beside the tick:
// the round goes on (or the pause after a won round) until the worker is done, and the tick
// that begins the new round only swaps the grids.
#include "server.h"

#include "log.h"
#include "server_internal.h"

#include <memory>

namespace {

// What a round's end or /map does once its map is known: loaded says whether the map asked
// for came. A round's end begins a round either way (on the round's own map when it did not);
// /map only when it came. map_loaded, when set, is the grid the new round takes.
void round_begin(Server* server, const Server::RoundAsk& ask, bool loaded)
{
    const ServerOptions& o = server->options;
    if (ask.admin_slot >= 0) {
        if (!loaded) {
            // The admin is told unless the slot changed hands meanwhile.
            const ServerClient& admin = server->clients[ask.admin_slot];
            if (admin.stage != ClientStage::free && admin.peer == ask.admin_peer)
                server_system_chat(server, ask.admin_slot, "That map cannot be read");
            return;
        }
        server_system_chat(server, -1, "The map changes to %s", o.map_name.c_str());
    }
    match_new_round(server);
}

void load_begin(Server* server, const Server::RoundAsk& ask)
{
    const ServerOptions& o = server->options;
    auto load = std::make_unique<ServerMapLoad>();
    bool rotation = ask.index < o.maps.size();
    if (rotation)
        load->path = o.maps[ask.index];
    // A round's end that cannot read the next map plays the round's own map again.
    load->fall_back = ask.admin_slot < 0;
    if (!rotation || load->fall_back) {
        load->start = server->map_original;
        load->world_seed = o.world_seed;
        load->start_encoding = server->map_round_start;
    }
    log_info("map: %s is loaded beside the tick; the round goes on until it is in",
             rotation ? ("'" + load->path + "'").c_str() : "the round's own map");
    server_encoder_load(server->encoder, std::move(load));
}

} // namespace

void server_round_change(Server* server, size_t index, int admin_slot)
{
    const ServerOptions& o = server->options;
    Server::RoundAsk ask{index, admin_slot, admin_slot >= 0 ? server->clients[admin_slot].peer : nullptr};
    if (!server->encoder) {
        round_begin(server, ask, index < o.maps.size() && server_map_load_rotation(server, index));
        return;
    }
    server->round_asks.push_back(ask);
    if (server->round_asks.size() == 1)
        load_begin(server, ask);
    else
        log_info("map: the change waits for the map being loaded");
}

bool server_round_change_pending(const Server* server)
{
    return !server->round_asks.empty();
}

void server_round_change_step(Server* server)
{
    if (server->round_asks.empty() || !server->encoder)
        return;
    std::unique_ptr<ServerMapLoad> load = server_encoder_loaded(server->encoder);
    if (!load)
        return;
    Server::RoundAsk ask = server->round_asks.front();
    server->round_asks.pop_front();
    const ServerOptions& o = server->options;
    if (load->from_file) {
        // The earlier starting map's bytes go with the record, freed on the worker.
        std::shared_ptr<const std::vector<uint8_t>> earlier = server->map_original;
        server_map_rotation_set(server, ask.index,
                                std::make_shared<const std::vector<uint8_t>>(std::move(load->file)));
        load->start = std::move(earlier);
    } else if (ask.index < o.maps.size()) {
        log_error("map: '%s' is not a valid map; the map stays", o.maps[ask.index].c_str());
    }
    bool loaded = load->loaded;
    if (loaded)
        server->map_loaded = std::move(load);
    else
        server_encoder_free(server->encoder, std::move(load));
    // Every loaded map is taken by the new round: the worker's copy is that map already.
    round_begin(server, ask, loaded);
    if (!server->round_asks.empty())
        load_begin(server, server->round_asks.front());
}
