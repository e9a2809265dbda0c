// Cutting parameters (name, optional "=" and value) out of a command line,
// with double-quote handling; word lists; blank skipping.
#include <string.h>

#include "stub/stub.h"

namespace {

// Splits a command line in place: the results are pointers into the caller's text, which must be
// writable because separators and closing quotes are overwritten with NULs. stub_split_next_param
// returns the start of the next parameter, blanks skipped, so it can be called again until that
// points at the NUL.
bool is_blank(char c) { return stub_char_class[static_cast<uint8_t>(c)] & STUB_CHAR_SPACE; }

constexpr uint32_t NO_SPLIT = UINT32_MAX;

}  // namespace

char *stub_skip_blanks(const char *text)
{
    while (is_blank(*text))
        text++;
    return const_cast<char *>(text);
}

char *stub_split_next_param(char *text, char **param_out, char **value_out)
{
    bool quoted = *text == '"';
    bool began_quoted = quoted;
    char *param = quoted ? text + 1 : text;

    uint32_t split = NO_SPLIT;
    uint32_t n = 0;
    for (;; n++) {
        char c = param[n];
        if (c == 0 || (!quoted && is_blank(c)))
            break;
        // An '=' in first position belongs to the name. Only the first later one splits.
        if (split == NO_SPLIT && c == '=' && n >= 1)
            split = n;
        else if (c == '"')
            quoted = !quoted;
    }
    // Saved now, because the character is overwritten further down.
    char end = param[n];

    *param_out = param;
    if (split != NO_SPLIT) {
        param[split] = 0;
        char *value = param + split + 1;
        if (*value == '"') {
            value++;
            if (param[n - 1] == '"')
                param[n - 1] = 0;
        }
        *value_out = value;
    } else {
        *value_out = nullptr;
    }
    // Handles quotes around the whole parameter: "a=b c" in quotes gives name a and value b c.
    if (began_quoted && n > 0 && param[n - 1] == '"')
        param[n - 1] = 0;

    char *next = param + n;
    if (end != 0)
        *next++ = 0;
    return stub_skip_blanks(next);
}

int stub_list_has_word(const char *word_list, const char *word)
{
    size_t length = strlen(word);
    const char *p = word_list;
    while (*p) {
        // The character behind the match must end the word: in "pcie,pci", "pci" fails at the 'e'
        // and matches the second entry.
        if (strncmp(p, word, length) == 0 && (p[length] == ',' || p[length] == 0))
            return 1;
        const char *comma = strchr(p, ',');
        p = comma ? comma + 1 : p + strlen(p);
    }
    return 0;
}
