// asset_view <scene> [lists]: opens a window and draws the generated assets of the current folder
// (a prepared run folder) with the game's own model, texture and font code, so that the
// end-to-end tests can photograph them. Scenes:
//   text    a known string, a centred string, a text longer than one draw batch and both
//           faces; the r key empties the font cache
//   models  two players (one per team, standing and crouching) and a corpse
//   items   every tool, the intel, the marker, tracers and casings
//   hand    the held tool in first person (second argument: semi, smg, shotgun, spade,
//           block or grenade)
//   objects bases, a neutral territory and intels on the ground
//   recolour  the standing player; the space key gives the teams new colours and rebuilds
//           the team-coloured models (prints "asset_view: recoloured")
//   sprites the HUD pictures and the flag atlas
// Prints "asset_view: ready" with the scene's measurements once frames are on screen, and
// runs until its window is closed or it is stopped.
#include "font.h"
#include "gl.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "texture.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
volatile sig_atomic_t terminate_requested = 0;
void on_terminate(int) { terminate_requested = 1; }

// The game state's team colours, which the models take when they are baked.
void set_team_colors(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2)
{
    gamestate.team_1.red = r1;
    gamestate.team_1.green = g1;
    gamestate.team_1.blue = b1;
    gamestate.team_2.red = r2;
    gamestate.team_2.green = g2;
    gamestate.team_2.blue = b2;
}

bool recolour_requested = false;
bool reset_requested = false;
void on_key(GLFWwindow*, int key, int, int action, int)
{
    if (key == GLFW_KEY_SPACE && action == GLFW_PRESS)
        recolour_requested = true;
    if (key == GLFW_KEY_R && action == GLFW_PRESS)
        reset_requested = true;
}

constexpr int window_width = 800, window_height = 600;

// The fixed text of the text scene, its place and size.
constexpr const char* known_text = "Korvane 1234 Wq";
constexpr float text_x = 40, text_y = 560, text_size = 48;
constexpr const char* centred_text = "CENTRED";
constexpr float centred_y = 420, centred_size = 40;
constexpr float batch_y = 300, batch_size = 32;

std::string long_text()
{
    // 341 spaces fill the first batch exactly; the word after them is drawn by the second.
    return std::string(font_batch_glyphs, ' ') + "BATCH";
}

void projection_2d()
{
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0, window_width, 0, window_height, -1, 1);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
}

void draw_text_scene()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    projection_2d();
    glColor3f(1, 1, 1);
    font_select(font_fixedsys);
    font_render(text_x, text_y, text_size, known_text);
    glColor3f(1, 1, 0);
    font_centered(window_width / 2.0f, centred_y, centred_size, centred_text);
    glColor3f(0, 1, 1);
    std::string text = long_text();
    float spaces = font_length(batch_size, std::string(font_batch_glyphs, ' ').c_str()) - 0.125f * batch_size;
    font_render(40 - spaces, batch_y, batch_size, text.c_str());
    // The second face at 16 (baked at 24), then the first face at 24: two entries.
    glColor3f(1, 0, 1);
    font_select(font_terminal);
    font_render(40, 200, 16, "Terminal face at sixteen");
    font_select(font_fixedsys);
    font_render(40, 150, 24, "Fixedsys at 24");
    glColor3f(1, 1, 1);
}

// One placed body part: the chain of the player drawing code for a standing or crouching
// player facing s, anchored at a.
struct Pose {
    float ax, ay, az;
    float sx, sy, sz;
    bool crouch;
    float leg_swing; // degrees
};

void place(const Pose& p, float dy, bool level)
{
    matrix_push();
    matrix_identity();
    matrix_translate(p.ax, p.ay + dy, p.az);
    if (level)
        matrix_point_at(p.sx, 0, p.sz);
    else
        matrix_point_at(p.sx, p.sy, p.sz);
    matrix_rotate(90, 0, 1, 0);
}

void draw_player(const Pose& p, uint8_t team, kv6_model* gun)
{
    kv6_model& torso = p.crouch ? model_playertorsoc : model_playertorso;
    kv6_model& leg = p.crouch ? model_playerlegc : model_playerleg;
    place(p, 0, false);
    matrix_upload();
    kv6_render(&model_playerhead, team);
    matrix_pop();
    place(p, 0, true);
    matrix_translate(0, 0, -0.01f);
    matrix_upload();
    kv6_render(&torso, team);
    matrix_pop();
    for (int side : {1, -1}) {
        place(p, 0, true);
        float c = p.crouch ? 0.6f : 1.0f, z = p.crouch ? -torso.size_z * 0.075f : 0.0f;
        matrix_translate(side * (torso.size_x - leg.size_x) * 0.05f, -torso.size_z * 0.1f * c, z);
        matrix_rotate(side * p.leg_swing, 1, 0, 0);
        matrix_upload();
        kv6_render(&leg, team);
        matrix_pop();
    }
    place(p, 0.1f * (p.crouch ? 1 : 0) - 0.2f, false);
    matrix_upload();
    kv6_render(&model_playerarms, team);
    matrix_translate(-0.34f, 0, 1.0f);
    matrix_upload();
    kv6_render(gun, team);
    matrix_pop();
}

void draw_item(kv6_model* model, float x, float y, float z, float yaw, float enlarge, uint8_t team)
{
    matrix_push();
    matrix_identity();
    matrix_translate(x, y, z);
    matrix_rotate(yaw, 0, 1, 0);
    matrix_scale(enlarge);
    matrix_upload();
    kv6_render(model, team);
    matrix_pop();
}

void begin_3d(double ex, double ey, double ez, double cx, double cy, double cz)
{
    glClearColor(0.45f, 0.62f, 0.82f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(60, static_cast<float>(window_width) / window_height, 0.1f, 100);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(ex, ey, ez, cx, cy, cz, 0, 1, 0);
    matrix_select(matrix_model);
    // Sunlight from above and in front of the players, in world axes.
    matrix_identity();
    matrix_upload();
    const float sun[4] = {0.35f, 1.0f, 0.6f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    kv6_light_from_map(-1, -1, -1);
}

void draw_model_scene()
{
    begin_3d(0.6, 1.2, 5.2, 0.1, 0.5, 0);

    // A standing player of the first team facing the camera, walking, with the rifle.
    draw_player({-0.8f, 1.6f, 0, 0.35f, -0.1f, 1, false, 20}, 0, &model_semi);
    // A crouching player of the second team turned aside, with the SMG.
    draw_player({1.1f, 0.65f, -0.4f, -0.8f, 0, 0.6f, true, 0}, 1, &model_smg);
    // A corpse of the first team in front.
    matrix_push();
    matrix_identity();
    matrix_translate(0.2f, -0.25f, 1.5f);
    matrix_point_at(1, 0, 0.3f);
    matrix_rotate(90, 0, 1, 0);
    matrix_upload();
    kv6_render(&model_playerdead, 0);
    matrix_pop();
}

// One player filling the view, for the colour change.
void draw_recolour_scene()
{
    begin_3d(0.0, 1.0, 3.0, 0.0, 0.7, 0);
    draw_player({0, 1.6f, 0, 0.2f, 0, 1, false, 0}, 0, &model_semi);
}

// The held tool as the local player sees it in first person: the camera at the anchor,
// the projection shifted down by 0.25, the tool at the hand of the arms' chain.
kv6_model* hand_tool = &model_semi;
void draw_hand_scene()
{
    glClearColor(0.45f, 0.62f, 0.82f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70, static_cast<float>(window_width) / window_height, 0.1f, 100);
    matrix_translate(0, -0.25f, 0);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    const float dir[3] = {0, -0.05f, 1};
    matrix_look_at(0, 0, 0, dir[0], dir[1], dir[2], 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    const float sun[4] = {0.35f, 1.0f, 0.6f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    kv6_light_from_map(-1, -1, -1);
    glDepthRange(0, 0.05);
    matrix_push();
    matrix_identity();
    matrix_point_at(dir[0], dir[1], dir[2]);
    matrix_rotate(90, 0, 1, 0);
    matrix_translate(0, -0.2f, -0.2f);
    matrix_translate(-0.34f, 0, 1.0f);
    matrix_upload();
    model_block.red = 0.3f;
    model_block.green = 0.7f;
    model_block.blue = 0.3f;
    kv6_render(hand_tool, 0);
    matrix_pop();
    glDepthRange(0, 1);
}

// The game-mode objects on the ground: a base of each team, a neutral territory and an
// intel of each team.
void draw_object_scene()
{
    begin_3d(0.0, 2.2, 5.5, 0.0, 0.7, 0.0);
    draw_item(&model_cp, -1.9f, 0, 0, 20, 1, 0);
    draw_item(&model_cp, 0, 0, -0.5f, 20, 1, 2);
    draw_item(&model_cp, 1.9f, 0, 0, 20, 1, 1);
    draw_item(&model_intel, -0.9f, 0, 1.6f, 25, 1, 0);
    draw_item(&model_intel, 0.9f, 0, 1.6f, -25, 1, 1);
}

// Every held tool, object and effect in a row, seen from close by.
void draw_item_scene()
{
    begin_3d(0.0, 0.9, 2.6, 0.0, 0.35, 0.0);
    model_block.red = 0.85f;
    model_block.green = 0.2f;
    model_block.blue = 0.2f;
    draw_item(&model_semi, -1.1f, 1.0f, 0, 90, 1, 0);
    draw_item(&model_smg, -0.1f, 1.0f, 0, 90, 1, 0);
    draw_item(&model_shotgun, 0.9f, 1.0f, 0, 90, 1, 0);
    draw_item(&model_spade, -1.0f, 0.55f, 0, 70, 1, 0);
    draw_item(&model_block, -0.2f, 0.55f, 0, 30, 1, 0);
    draw_item(&model_grenade, 0.3f, 0.55f, 0, 20, 1, 0);
    draw_item(&model_intel, 0.85f, 0.4f, 0, 30, 0.5f, 1);
    draw_item(&model_cp, -0.6f, -0.35f, -0.6f, 20, 0.4f, 0);
    draw_item(&model_semitracer, 0.1f, 0.05f, 0, 90, 1, 255);
    draw_item(&model_smgtracer, 0.1f, -0.05f, 0, 90, 1, 255);
    draw_item(&model_shotguntracer, 0.1f, -0.15f, 0, 90, 1, 255);
    draw_item(&model_semicasing, 0.7f, 0.0f, 0, 60, 2, 0);
    draw_item(&model_smgcasing, 0.85f, 0.0f, 0, 60, 2, 0);
    draw_item(&model_shotguncasing, 1.05f, 0.0f, 0, 60, 2, 0);
}

void draw_sprite_scene()
{
    glClearColor(0.3f, 0.3f, 0.32f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    projection_2d();
    glColor3f(0.5f, 0.5f, 0.5f);
    texture_draw_sub(&texture_ui_bg, 0, window_height, window_width, window_height, 0, 0,
                     window_width / 512.0f, window_height / 512.0f);
    glColor3f(1, 1, 1);
    texture_draw(&texture_splash, 20, 580, 320, 240);
    texture_draw(&texture_ui_flags, 360, 580, 256, 256);
    const texture* icons[] = {&texture_health, &texture_block, &texture_grenade, &texture_semiammo,
                              &texture_smgammo, &texture_shotgunammo, &texture_target, &texture_player,
                              &texture_medical, &texture_intel, &texture_command, &texture_tracer,
                              &texture_ui_join, &texture_ui_box_empty, &texture_ui_box_check, &texture_ui_arrow};
    for (int i = 0; i < 16; i++)
        texture_draw(icons[i], 20 + 48.0f * i, 300, 40, 40);
    texture_draw(&texture_color_palette, 640, 580, 128, 128);
    texture_draw_rotated(&texture_ui_wait, 700, 380, 64, 64, 0.5f);
    texture_draw(&texture_ui_reload, 720, 460, 48, 48);
    texture_draw(&texture_semi, 20, 240, 240, 180);
    texture_draw(&texture_smg, 280, 240, 240, 180);
    texture_draw(&texture_shotgun, 540, 240, 240, 180);
    font_render(24, 60, 24, "Flags, icons, sights and the palette");
}
} // namespace

int main(int argc, char** argv)
{
    std::string scene = argc > 1 ? argv[1] : "models";
    if (scene != "text" && scene != "models" && scene != "items" && scene != "sprites" && scene != "recolour" &&
        scene != "hand" && scene != "objects") {
        fprintf(stderr, "usage: asset_view text|models|items|sprites|recolour|objects|hand [lists|semi|smg|shotgun|spade|block|grenade]\n");
        return 2;
    }
    if (!glfwInit())
        return 1;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(window_width, window_height, "Korvane asset view", nullptr, nullptr);
    if (!window)
        return 1;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    // "lists" as a second argument stores the geometry in display lists, as on a driver
    // older than GL 2.
    bool lists = argc > 2 && std::string(argv[2]) == "lists";
    if (lists)
        gl_helpers_init_version("1.5", glfwGetProcAddress);
    else
        gl_helpers_init(glfwGetProcAddress);
    printf("asset_view: geometry in %s\n", gl_use_buffers ? "buffer objects" : "display lists");
    if (argc > 2) {
        const std::string tool = argv[2];
        hand_tool = tool == "smg" ? &model_smg : tool == "shotgun" ? &model_shotgun : tool == "spade" ? &model_spade
                  : tool == "block" ? &model_block : tool == "grenade" ? &model_grenade : &model_semi;
    }
    glDepthFunc(GL_LEQUAL);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    font_init();
    kv6_init();
    texture_init(fog_color);
    set_team_colors(60, 90, 230, 40, 200, 60);

    int frames = 0, recoloured_at = -1, reset_at = -1;
    double start = glfwGetTime();
    signal(SIGTERM, on_terminate);
    glfwSetKeyCallback(window, on_key);
    while (!glfwWindowShouldClose(window) && !terminate_requested && glfwGetTime() - start < 120) {
        if (scene == "text")
            draw_text_scene();
        else if (scene == "models")
            draw_model_scene();
        else if (scene == "items")
            draw_item_scene();
        else if (scene == "recolour")
            draw_recolour_scene();
        else if (scene == "hand")
            draw_hand_scene();
        else if (scene == "objects")
            draw_object_scene();
        else
            draw_sprite_scene();
        glfwSwapBuffers(window);
        glfwPollEvents();
        if (++frames == 3) {
            font_select(font_fixedsys);
            printf("asset_view: text \"%s\" x %.1f y %.1f size %.1f length %.2f\n", known_text, text_x, text_y,
                   text_size, font_length(text_size, known_text));
            printf("asset_view: centred \"%s\" x %.1f y %.1f size %.1f length %.2f\n", centred_text,
                   window_width / 2.0f, centred_y, centred_size, font_length(centred_size, centred_text));
            printf("asset_view: batch word at x 40 y %.1f size %.1f length %.2f\n", batch_y, batch_size,
                   font_length(batch_size, "BATCH"));
            printf("asset_view: empty text length %.3f at size %.1f\n", font_length(text_size, ""), text_size);
            printf("asset_view: fonts baked %d\n", font_cache_count());
            printf("asset_view: ready\n");
            fflush(stdout);
        }
        glfwWaitEventsTimeout(0.05);
        if (recolour_requested) {
            recolour_requested = false;
            set_team_colors(230, 60, 40, 240, 220, 40);
            kv6_rebuild_all();
            recoloured_at = frames;
        }
        if (reset_requested) {
            reset_requested = false;
            font_reset();
            printf("asset_view: font cache reset, %d entries\n", font_cache_count());
            reset_at = frames;
        }
        if (reset_at >= 0 && frames == reset_at + 2) {
            printf("asset_view: fonts baked again %d\n", font_cache_count());
            fflush(stdout);
        }
        if (recoloured_at >= 0 && frames == recoloured_at + 3) {
            printf("asset_view: recoloured\n");
            fflush(stdout);
        }
    }
    glfwTerminate();
    return 0;
}
