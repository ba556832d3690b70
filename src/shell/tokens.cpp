// Token readers: blanks, characters, numbers, times, command words, file names
// and names, each leaving the input where the next reader must start.
#include "shell/tokens.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Control characters count as blanks, line ends and tabs among them, and so do zero and negative
// values.
static bool blank(int c) { return c <= ' '; }

// Line ends are skipped too, so a token may stand on a later line than the one before it.
int gtnb()
{
    int c;
    while (blank(c = gtch())) {
    }
    return c;
}

// The blanks before the character are consumed for good; just the character itself goes back.
int peep()
{
    int c = gtnb();
    ungtch();
    return c;
}

int gotc(int ch)
{
    if (gtnb() == ch) return 1;
    ungtch();
    return 0;
}

void gott(int ch)
{
    int c;
    // This reads with gtch, so blanks are not skipped and may themselves be the character sought.
    // The character found is put back for the next reader.
    while ((c = gtch()) != ch) {
        if (end_of_input()) break;
    }
    ungtch();
}

void chk_strlen(const char* what, int len, int max)
{
    if (len > max) myerr("%s too long (max.: %i characters)\n", what, max);
}

int gtnu() { return gtnu_ended(nullptr); }

int gtnu_ended(int* end)
{
    long long v = gtnu_wide(end);
    // Larger numbers are clamped, not wrapped: 3000000000 gives 2147483647.
    return v > 2147483647LL ? 2147483647 : static_cast<int>(v);
}

long long gtnu_wide(int* end)
{
    int c = gtnb();
    // For a missing number both the result and *end are -1. A sign is not read as part of a
    // number, so -1 cannot be mistaken for one that was typed.
    if (end) *end = -1;
    if (!isdigit(c)) {
        ungtch();
        return -1;
    }
    char digits[16];
    int n = 0;
    while (isdigit(c)) {
        // The length is checked before the digit is stored, which keeps the last byte of the array
        // for the terminator. Fifteen digits also fit a long long.
        chk_strlen("Number", n + 1, 15);
        digits[n++] = static_cast<char>(c);
        c = gtch();
    }
    digits[n] = 0;
    // A blank that ends the number is consumed, while other characters go back. The caller can
    // learn from *end which it was, for example a line end instead of a space.
    if (end) *end = c;
    if (c > ' ') ungtch();
    return strtoll(digits, nullptr, 10);
}

double gtdouble()
{
    int c = gtnb();
    if (!isdigit(c) && c != '.') {
        ungtch();
        return -1.0;
    }
    char text[26];
    int n = 0, points = 0;
    // A second point ends the number: "1.2.3" reads as 1.2 and leaves ".3" in the input.
    while (isdigit(c) || (c == '.' && !points)) {
        if (c == '.') ++points;
        chk_strlen("Number", n + 1, 25);
        text[n++] = static_cast<char>(c);
        c = gtch();
    }
    text[n] = 0;
    // Unlike gtnu_wide, this puts a line end back, so the next reader still sees it.
    if (c > ' ' || c == '\n') ungtch();
    return atof(text);
}

// Command and option words are held to the name size, but never to less than
// its default: a short taxon-name size ("taxname +N") must not lock the shell
// out of its own commands.
static int word_limit() { return Namesize > 32 ? Namesize : 32; }

int lengthcheck(const char* end)
{
    int len = static_cast<int>(end - cmdname);
    if (len > word_limit()) errmsg("Name too long");
    return len;
}

int rdcmd()
{
    int c = gtnb();
    // Comments are skipped before a command word, not after its first letter:
    // the "/" of "tsave/" belongs to the command.
    keep_setting<int> in_word(getting_cmd, isalpha(c) ? 0 : getting_cmd);
    char* p = cmdname;
    while (isalpha(c)) {
        // The word limit follows Namesize, which may be larger than the buffer, so the buffer's
        // size is tested as well. A word one letter over the limit leaves the loop and is caught
        // by lengthcheck.
        if (p - cmdname > word_limit() || p - cmdname >= static_cast<long>(sizeof cmdname) - 1) {
            *p = 0;
            errmsg("Name too long");
        }
        *p++ = static_cast<char>(tolower(c));
        c = gtch();
    }
    ungtch();
    *p = 0;
    return lengthcheck(p);
}

int rdfilename()
{
    int c = gtnb();
    if (c == ';') {
        ungtch();
        cmdname[0] = 0;
        return 0;
    }
    char* p = cmdname;
    while (!blank(c) && c != ';') {
        if (p - cmdname >= static_cast<long>(sizeof cmdname) - 1) {
            *p = 0;
            errmsg("File name too long (max.: 2047 characters)");
        }
        *p++ = static_cast<char>(c);
        c = gtch();
    }
    // The character that ended the name goes back even when it is a blank; getdastr drops a blank
    // instead.
    ungtch();
    *p = 0;
    return static_cast<int>(p - cmdname);
}

// strchr also finds the terminator of its string, so zero has to be excluded first.
static bool name_stop(int c) { return c != 0 && strchr("!&()*+-/;<=>@[]{|}", c) != nullptr; }

int getdastr(int also_stop)
{
    int c = gtnb();
    char* p = cmdname;
    while (!blank(c) && !name_stop(c) && c != also_stop) {
        if (p - cmdname >= static_cast<long>(sizeof cmdname) - 1) {
            *p = 0;
            errmsg("Name too long");
        }
        *p++ = static_cast<char>(c);
        c = gtch();
    }
    if (!blank(c)) ungtch();
    *p = 0;
    return static_cast<int>(p - cmdname);
}

// Reading starts after the opening quote, which the caller has taken. A doubled quote stands for
// one: 'a''b' gives a'b.
int read_quoted_name(char* buffer, int size)
{
    int n = 0;
    for (;;) {
        int c = gtch();
        if (c == '\n' || c == '\r') errmsg("Unterminated quoted taxon name");
        if (c == '\'') {
            if (gtch() != '\'') {
                ungtch();
                break;
            }
        }
        // Characters beyond the buffer are dropped but still read, so the input ends up after the
        // closing quote. The result is the length stored, at most size - 1.
        if (n < size - 1) buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = 0;
    return n;
}

void rdstring()
{
    int c = gtnb();
    char* p = cmdname;
    // Only a blank ends the word, so semicolons and other punctuation become part of it. That
    // blank is consumed.
    while (!blank(c)) {
        if (p - cmdname >= static_cast<long>(sizeof cmdname) - 1) {
            *p = 0;
            errmsg("Word too long (max.: 2047 characters)");
        }
        *p++ = static_cast<char>(c);
        c = gtch();
    }
    *p = 0;
}

void makelower(char* s)
{
    // tolower is undefined for negative values other than EOF, so a char above 127 must be made
    // unsigned first.
    for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

int get_time_string(int dflt)
{
    if (!isdigit(peep())) return dflt;
    int fields[3] = {0, 0, 0};
    int count = 0;
    int value = gtnu();
    for (;;) {
        if (count < 3) fields[count++] = value;
        else {
            // With more than three fields the last three count: 1:2:3:4 is taken as 2:3:4, or 7384
            // seconds.
            fields[0] = fields[1];
            fields[1] = fields[2];
            fields[2] = value;
        }
        if (!gotc(':')) break;
        if (!isdigit(peep())) break;
        value = gtnu();
    }
    // Fields are counted from the right, so 1:30 is 90 seconds and 1:30:15 is 5415. The sum is
    // made in 64 bits because three clamped fields can exceed an int.
    int64_t seconds = fields[count - 1];
    int64_t minutes = count >= 2 ? fields[count - 2] : 0;
    int64_t hours = count >= 3 ? fields[count - 3] : 0;
    int64_t total = seconds + 60 * minutes + 3600 * hours;
    // a time that does not fit the seconds counter would wrap to a negative one
    if (total > INT32_MAX) errmsg("Time too long (at most 596523:14:07)");
    return static_cast<int>(total);
}

int get_time_string() { return get_time_string(-1); }
