// The graphics-mode request of "video=efifb:...": a comma list of tokens,
// the last recognised one wins.
#include <string.h>

#include "stub/stub.h"

// Walks the option text once from left to right, offering each comma-separated token to the mode,
// resolution, auto and list matchers in turn. A matcher works on its own copy of the cursor and,
// only when the whole token fits, stores its fields here and moves the caller's cursor on;
// otherwise both stay as they were and the next matcher sees the same text. A token that no
// matcher takes is skipped, so text without a recognised token leaves this global untouched.
stub_video_mode_request stub_video_request = {};

namespace {

bool is_digit(char c) { return stub_char_class[static_cast<uint8_t>(c)] & STUB_CHAR_DIGIT; }

// A token ends at ',' (consumed) or at the end of the text.
bool token_ends(const char **cursor)
{
    if (**cursor == ',') {
        (*cursor)++;
        return true;
    }
    return **cursor == 0;
}

bool take_mode(const char **cursor)
{
    const char *p = *cursor;
    if (!stub_starts_with(p, "mode="))
        return false;
    uint64_t mode = stub_parse_u64(p + 5, &p, 0);
    if (!token_ends(&p))
        return false;
    stub_video_request.kind = STUB_VIDEO_MODE;
    stub_video_request.mode = static_cast<uint32_t>(mode);
    *cursor = p;
    return true;
}

bool take_resolution(const char **cursor)
{
    const char *p = *cursor;
    if (!is_digit(*p))
        return false;
    uint32_t width = static_cast<uint32_t>(stub_parse_u64(p, &p, 10));
    if (p[0] != 'x' || !is_digit(p[1]))
        return false;
    uint32_t height = static_cast<uint32_t>(stub_parse_u64(p + 1, &p, 10));

    // Without a suffix these defaults stand. "1024x768-32" sets depth 32 and leaves the format at
    // any; "1024x768-bgr" sets format 1 and leaves depth 0.
    int32_t format = STUB_VIDEO_ANY_FORMAT;
    uint8_t depth = 0;
    if (*p == '-') {
        p++;
        if (stub_starts_with(p, "rgb")) {
            p += 3;
            format = 0;
        } else if (stub_starts_with(p, "bgr")) {
            p += 3;
            format = 1;
        } else if (is_digit(*p)) {
            depth = static_cast<uint8_t>(stub_parse_u64(p, &p, 10));
        } else {
            return false;
        }
    }
    if (!token_ends(&p))
        return false;
    stub_video_request.kind = STUB_VIDEO_RESOLUTION;
    stub_video_request.width = width;
    stub_video_request.height = height;
    stub_video_request.format = format;
    stub_video_request.depth = depth;
    *cursor = p;
    return true;
}

bool take_word(const char **cursor, const char *word, uint32_t kind)
{
    const char *p = *cursor;
    if (!stub_starts_with(p, word))
        return false;
    p += strlen(word);
    // The word must fill the token: "auto,list" matches here, while "auto2" stops at '2' and is
    // refused.
    if (!token_ends(&p))
        return false;
    // Only the kind changes, so fields from an earlier token remain: after "800x600,auto" the
    // width is still 800.
    stub_video_request.kind = kind;
    *cursor = p;
    return true;
}

void skip_token(const char **cursor)
{
    const char *comma = strchr(*cursor, ',');
    *cursor = comma ? comma + 1 : *cursor + strlen(*cursor);
}

}  // namespace

int stub_starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void stub_parse_video_request(const char *text)
{
    const char *cursor = text;
    while (*cursor) {
        if (take_mode(&cursor) || take_resolution(&cursor) || take_word(&cursor, "auto", STUB_VIDEO_AUTO) ||
            take_word(&cursor, "list", STUB_VIDEO_LIST))
            continue;
        skip_token(&cursor);
    }
}
