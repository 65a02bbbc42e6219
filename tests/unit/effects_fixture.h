// A known state for the effect tests: an all-air map, empty effect pools and collapse
// groups, no players, an empty chunk queue and a clock the test moves by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "chunk.h"
#include "grenade.h"
#include "map.h"
#include "matrix.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"

inline double effects_now = 0;
inline double effects_clock() { return effects_now; }

class Effects : public ::testing::Test {
protected:
    void SetUp() override
    {
        map_init();
        memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
        effects_now = 50.0;
        player_set_clock(effects_clock);
        players_reset_all();
        particle_init();
        tracer_init();
        grenade_reset_all();
        map_collapse_reset();
        chunk_queue_clear();
        matrix_select(matrix_model);
        matrix_identity();
    }
    void TearDown() override
    {
        map_collapse_reset();
        memset(map_colors, 0xFF, map_cell_count * sizeof(int32_t));
        chunk_queue_clear();
        player_set_clock(nullptr);
    }
    static int active_particles()
    {
        int n = 0;
        for (const Particle& p : particle_pool)
            n += p.active != 0;
        return n;
    }
    static int active_groups()
    {
        int n = 0;
        for (const CollapsingGroup& g : collapsing_groups)
            n += g.active != 0;
        return n;
    }
};
