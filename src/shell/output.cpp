// The output layer: the staging line, number texts, and the dispatcher that
// sends each text to the log, the screen and the display buffer. The display
// buffer and the key poll belong to their own modules.
#include "shell/output.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/loop.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

// Text is staged in spew_line by helpers that move spew_at forward, and a send ends it with a
// zero, hands it to spewer and rewinds both the line and the ring of number texts. spewer picks
// the destinations from tmpsilent and the bits of silent: the log (through log_buffer), the
// display buffer and the screen. Notes raised while nothing is heard wait in held_notes and go out
// ahead of the next text that is.
#define OUTPUT_FILE_STATE(X, A) \
    A(state, char, number_text, [2048], {})                  /* ring of converted numbers */ \
    X(state, char*, number_at, number_text) \
    A(state, char, log_buffer, [2047], {})                   /* text waiting for the log file */ \
    X(state, size_t, log_used, 0) \
    A(state, char, charvertbuf, [2], {}) \
    X(state, std::vector<std::string>, held_notes, {})      /* notes waiting for output to be heard (spew_note) */
VUK_FILE_STATE(OUTPUT_FILE_STATE)

static constexpr size_t LINE_END = sizeof spew_line - 1;  // room for the terminator

static size_t line_room() { return static_cast<size_t>(spew_line + LINE_END - spew_at); }

static void append(const char* s, size_t n)
{
    if (n > line_room()) return;          // what does not fit is dropped whole
    memcpy(spew_at, s, n);
    spew_at += n;
}

char* tojoin(const char* s)
{
    if (s) append(s, strlen(s));
    return spew_at;
}

char* tospew(const char* s)
{
    if (!s) return spew_at;
    size_t n = strlen(s);
    // The word and its space go in together or not at all, so a nearly full line never ends in a
    // word without its separator.
    if (n + 1 <= line_room()) {
        append(s, n);
        append(" ", 1);
    }
    return spew_at;
}

char* spewch(int c)
{
    char ch = static_cast<char>(c);
    append(&ch, 1);
    return spew_at;
}

char* spewln() { return spewch('\n'); }

char* spewspx(int n)
{
    for (int i = 0; i < n; ++i) spewch(' ');
    return spew_at;
}

bool has_log() { return logfile && logfile != stderr; }

// The first write to the log file that fails keeps its reason, for the
// writer whose file the log is (a full disk is named, not what follows it).
static void note_log_write(bool written)
{
    // Zero stands for "no failure yet", so a failure that left errno at zero is stored as EIO.
    if (!written && !log_write_errno) log_write_errno = errno ? errno : EIO;
}

void fbuf_flush()
{
    if (log_used && has_log()) {
        bool written = fwrite(log_buffer, 1, log_used, logfile) == log_used;
        // fflush comes first in the test so that it runs even after a short write.
        note_log_write(!fflush(logfile) && written);
    }
    // Emptied even without a log: text collected while there is none is dropped.
    log_used = 0;
}

void fbuf_write(const char* text)
{
    for (size_t n = strlen(text); n;) {
        size_t room = sizeof log_buffer - 1 - log_used;
        size_t take = n < room ? n : room;
        memcpy(log_buffer + log_used, text, take);
        log_used += take;
        text += take;
        n -= take;
        // Flushing as soon as the buffer is full keeps room above zero at the top of the loop,
        // which would otherwise never advance. 3000 characters into an empty buffer go as 2046, a
        // flush, then 954 left waiting.
        if (log_used == sizeof log_buffer - 1) fbuf_flush();
    }
}

// Writes one text to the screen, cutting each screen line at the width.
static void to_screen(const char* text)
{
    if (breakable || iamslave) intrupt_at_output();
    follow_resize();
    const char* seg = text;
    while (*seg) {
        const char* end = strchr(seg, '\n');
        size_t len = end ? static_cast<size_t>(end - seg) : strlen(seg);
        // atx carries over between calls, so a line sent in pieces is cut as one. At width 80 with
        // atx 70, 9 more characters show and the rest up to the line end is dropped. The
        // comparison keeps a negative difference from becoming a huge size_t.
        size_t limit = screen_width - 1 > atx ? static_cast<size_t>(screen_width - 1 - atx) : 0;
        size_t shown = len < limit ? len : limit;
        screen_write(seg, shown);
        atx += static_cast<int>(shown);
        if (!end) break;
        atx = 0;
        if (pausing) {
            if (++linsdone >= screen_size - 2) {
                linsdone = 0;
                intrupt(0);
            }
        }
        screen_write(recall_commands && screen_open ? "\n\r" : "\n", recall_commands && screen_open ? 2 : 1);
        seg = end + 1;
    }
    fflush(stderr);
}

// In silent, bit 1 mutes the log, 2 the screen and 4 the display buffer; only all three together
// count as silence. Any nonzero tmpsilent does too, even 2, which still writes to the log file.
static bool output_heard() { return !tmpsilent && (silent & 7) != 7; }

static void send_note(const std::string& text)
{
    newln();
    joinem(text);
    newln();
}

void spew_note(const std::string& text)
{
    if (output_heard()) send_note(text);
    else held_notes.push_back(text);
}

void send_held_notes()
{
    if (held_notes.empty() || !output_heard()) return;
    std::vector<std::string> notes;
    // The list must be empty before the first note is sent: send_note comes back through spewer,
    // which would otherwise start sending the same notes again.
    notes.swap(held_notes);
    for (const std::string& text : notes) send_note(text);
}

static void spewer()
{
    // the first text heard after a silence comes after the notes held in it
    if (!held_notes.empty() && output_heard()) {
        // The notes are staged in the same spew_line, so the waiting text is set aside and put
        // back after them.
        std::string pending(spew_line, spew_at);
        spew_at = spew_line;
        send_held_notes();
        memcpy(spew_line, pending.data(), pending.size());
        spew_at = spew_line + pending.size();
    }
    *spew_at = 0;
    const char* text = spew_line;
    // This mode bypasses log_buffer and reaches neither screen nor display buffer; logfile must be
    // open, as has_log is not asked.
    if (tmpsilent == 2) {
        bool written = fputs(text, logfile) >= 0;
        note_log_write(!fflush(logfile) && written);
        return;
    }
    if (tmpsilent) return;
    if (has_log() && !(silent & 1)) fbuf_write(text);
    if (!(silent & 4)) spewtogil(text);
    if (!(silent & 2) && !inbground) to_screen(text);
}

void reset_intvert() { number_at = number_text; }

void discard_line()
{
    spew_at = spew_line;
    reset_intvert();
}

void spewout()
{
    if (spew_at != spew_line) {
        if (spew_at[-1] != '\n') {
            // On a full line the last character gives way to the line end.
            if (!line_room()) --spew_at;
            *spew_at++ = '\n';
        }
        spewer();
        spew_at = spew_line;
    }
    reset_intvert();
}

// Adds no line end, so the next text continues on the same screen line.
void spewjn()
{
    if (spew_at != spew_line) {
        spewer();
        spew_at = spew_line;
    }
    reset_intvert();
}

char* joinem_words(std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        if (!w) break;
        tojoin(w);
    }
    // Taken before the send rewinds spew_at, so the caller gets the end of the text just sent.
    char* at = spew_at;
    spewjn();
    return at;
}

void spewem_words(std::initializer_list<const char*> words)
{
    // In a menu without the scripting language the words are dropped, but text staged earlier is
    // still sent.
    if (!(menuing && !domacros)) {
        for (const char* w : words) {
            if (!w) break;
            tospew(w);
        }
    }
    spewout();
}

void newln() { joinem(" \n"); }

void myp(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(junkstr, 10000, format, ap);
    va_end(ap);
    joinem(junkstr);
    spewout();
}

std::string formatted(const char* format, ...)
{
    char text[1001];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

// The ring of converted numbers: each text stays valid until the line is sent.
static char* ring_slot(size_t need)
{
    // Only reserves: ring_commit moves on by the length really used, so 42 in a 24-byte slot takes
    // 3. Wrapping overwrites the oldest texts.
    if (number_at + need > number_text + sizeof number_text) number_at = number_text;
    char* slot = number_at;
    return slot;
}

static const char* ring_commit(char* slot)
{
    number_at = slot + strlen(slot) + 1;
    if (number_text + sizeof number_text - number_at < 14) number_at = number_text;
    return slot;
}

const char* intvert(long long n)
{
    char* slot = ring_slot(24);
    snprintf(slot, 24, "%lld", n);
    return ring_commit(slot);
}

const char* floatvert(int width, int decimals, double v)
{
    char format[32];
    snprintf(format, sizeof format, "%%%i.%if", width, decimals);
    // A first pass measures the text, since a large value can need hundreds of digits; one longer
    // than the whole ring is cut to it.
    size_t need = static_cast<size_t>(snprintf(nullptr, 0, format, v)) + 1;
    if (need > sizeof number_text) need = sizeof number_text;
    char* slot = ring_slot(need);
    snprintf(slot, need, format, v);
    return ring_commit(slot);
}

const char* wintvert(int width, long long n)
{
    char* slot = ring_slot(64);
    int w = width < 0 ? -width : width;
    // Keeps the padded text within its 64-byte slot. A negative width aligns left: -6 with 42
    // gives "42" and four spaces.
    if (w > 40) w = 40;
    snprintf(slot, 64, width < 0 ? "%-*lld" : "%*lld", w, n);
    return ring_commit(slot);
}

// One buffer serves every call, so two results used in the same line would both show the later
// character.
const char* charvert(int c)
{
    charvertbuf[0] = static_cast<char>(c);
    charvertbuf[1] = 0;
    return charvertbuf;
}

void no_silent_screen() { silent &= static_cast<unsigned char>(~2u); }

void noisy()
{
    if (mybeep) screen_write("\a", 1);
}

// Prints a name cut as max_namesize_on_output asks.
void joiname(char* name)
{
    size_t len = strlen(name);
    size_t cut = len;
    // A negative setting cuts at the first '@' or run of four underscores ("ab____cd" prints as
    // "ab"); zero, or Namesize and above, prints the whole name.
    if (max_namesize_on_output < 0) {
        for (size_t i = 0; i < len; ++i) {
            if (name[i] == '@') { cut = i; break; }
            if (len - i >= 4 && !strncmp(name + i, "____", 4)) { cut = i; break; }
        }
    } else if (max_namesize_on_output > 0 && max_namesize_on_output < Namesize) {
        if (static_cast<size_t>(max_namesize_on_output) < len) cut = static_cast<size_t>(max_namesize_on_output);
    }
    // The name is cut in place for the printing, so it must be writable memory.
    char saved = name[cut];
    name[cut] = 0;
    joinem(name);
    name[cut] = saved;
}

void writembytes(uint64_t bytes, int pad)
{
    uint64_t mb = bytes / 1000000;
    uint64_t hundredths = (bytes % 1000000 + 5000) / 10000;
    // Rounding can carry: 1995000 bytes give 1 and 100 hundredths, printed as 2.00.
    if (hundredths == 100) {
        ++mb;
        hundredths = 0;
    }
    uint64_t scale = 1;
    // Lines up whole parts of up to pad + 1 digits: with pad 3, 42 gets two spaces and 4200 none.
    for (int i = 0; i < pad; ++i, scale *= 10)
        if (mb / scale < 10) spewch(' ');
    char text[64];
    snprintf(text, sizeof text, "%llu.%s%llu Mbytes", static_cast<unsigned long long>(mb),
             hundredths < 10 ? "0" : "", static_cast<unsigned long long>(hundredths));
    tojoin(text);
}

#undef OUTPUT_FILE_STATE
