// hud_chat.cpp - the two-channel chat log, the chat line of the in-game screen and the chat
// box drawn in its corners.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "hud.h"
#include "camera.h"
#include "config.h"
#include "hud_shim.h"
#include "network.h"
#include "font.h"
#include "window.h"
#include "network_packets.h"
#include "player.h"
#include "log.h"

using namespace hud_shim;

ChatLine chat_log[2][chat_lines];

void chat_add(int channel, uint32_t color, const char* text)
{
    if (channel != 0 && channel != 1)
        return;
    ChatLine* lines = chat_log[channel];
    memmove(&lines[1], &lines[0], sizeof(ChatLine) * (chat_lines - 1));
    snprintf(lines[0].text, sizeof lines[0].text, "%s", text);
    lines[0].time = player_now();
    lines[0].color = color;
    if (channel == 0)
        log_info("%s", text);
}

void chat_line_key(int control, int action, int)
{
    if (action == 1)
        return;
    if (control == quit_game || control == chat_send) {
        size_t length = strlen(text_input);
        if (control == chat_send && length > 0) {
            PacketChatMessage message;
            message.player_id = local_player_id;
            message.chat_type = text_input_mode == 1 ? 0 : 1;
            snprintf(message.text, sizeof message.text, "%s", text_input);
            uint8_t body[packet_body_max];
            hud_send(PACKET_CHAT_MESSAGE, body, packet_encode(message, body, true));
        }
        text_input_mode = 0;
        return;
    }
    if (control == chat_erase) {
        size_t length = strlen(text_input);
        if (length > 0)
            text_input[length - 1] = 0;
    }
}

static void color_bytes(uint32_t color)
{
    glColor3ub(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

void hud_chat_render(float s)
{
    float h = float(settings.yres);
    float now = player_now();
    font_select(1);
    glColor3f(1, 1, 1);
    if (text_input_mode == 1)
        font_render(11 * s, 0.15f * h + 20 * s, 8 * s, "Global:");
    else if (text_input_mode == 2)
        font_render(11 * s, 0.15f * h + 20 * s, 8 * s, "Team:");
    if (text_input_mode != 0) {
        char line[text_input_size + 2];
        snprintf(line, sizeof line, "%s_", text_input);
        font_render(11 * s, 0.15f * h + 10 * s, 8 * s, line);
    }
    for (int i = 0; i < 6; i++) {
        const ChatLine& line = chat_log[0][i];
        if (now - line.time < 10.0f || text_input_mode != 0) {
            color_bytes(line.color);
            font_render(11 * s, 0.15f * h - 10 * s * i, 8 * s, line.text);
        }
    }
    for (int i = 0; i < 6; i++) {
        const ChatLine& line = chat_log[1][i];
        if (now - line.time < 10.0f) {
            color_bytes(line.color);
            font_render(11 * s, h - 22 * s - 10 * s * i, 8 * s, line.text);
        }
    }
    font_select(0);
    glColor3f(1, 1, 1);
}
