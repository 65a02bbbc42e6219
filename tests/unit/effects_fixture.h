// A known state for the effect tests: an all-air map, empty effect pools and collapse
// groups, no players, an empty chunk queue and a clock the test moves by hand.
#pragma once
#include <gtest/gtest.h>

#include "chunk.h"
#include "chunk_fixture.h"
#include "grenade.h"
#include "map.h"
#include "matrix.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"

inline double effects_now = 0;
inline double effects_clock() { return effects_now; }

class Effects : public EmptyMap {
protected:
    void SetUp() override
    {
        EmptyMap::SetUp();
        effects_now = 50.0;
        player_set_clock(effects_clock);
        players_reset_all();
        particle_init();
        tracer_init();
        grenade_reset_all();
        map_collapse_reset();
        matrix_select(matrix_model);
        matrix_identity();
    }
    void TearDown() override
    {
        map_collapse_reset();
        EmptyMap::TearDown();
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
