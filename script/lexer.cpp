/*
 * Scans a chunk into tokens for the parser. luaX_setinput binds a LexState to its input stream and
 * reads the first character. Each luaX_lex call then skips blanks and comments, returns one token
 * code, and fills the SemInfo for names, numbers and strings. Characters arrive one at a time
 * through nextc, which joins byte pairs in two-byte sources, so ls->current always holds the next
 * unread character. Token text collects in the shared Mbuffer through the save helpers and is
 * reset at the start of each token. Errors format the chunk id, line and offending text, then
 * throw, so no error path returns.
 */
#include "lexer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "calls.h"
#include "parser.h"
#include "strings.h"

namespace {

const char* const token_text[] = {
    "and", "break", "continue", "do", "else", "elseif", "end", "false", "for", "function", "if",
    "in", "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "*name", "..", "...", "==", ">=", "<=", "~=", "*number", "*string", "*wstring", "<<", ">>",
    "<eof>"};
// Keeps the name table in step with the token enum: entry k names token FIRST_RESERVED + k, which
// is how luaX_token2str and luaX_init index it.
static_assert(sizeof(token_text) / sizeof(token_text[0]) == TK_EOS - FIRST_RESERVED + 1);

constexpr int MAXSRC = 80;  // chunk id width in syntax errors
constexpr int MAX_LINES = 0x7FFFFFFD;

// ASCII-only classes: characters of two-byte sources above 127 never match.
bool isdigit_(int c) { return c >= '0' && c <= '9'; }
bool isalpha_(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isalnum_(int c) { return isalpha_(c) || isdigit_(c); }
// Returns -1 for a non-hex character; callers use that both to stop digit loops and to test for a
// digit.
int hexvalue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// In two-byte sources the first byte read is the low one, so bytes 0x41 0x00 give 'A'. A lone
// trailing byte gives EOZ and ends the chunk.
void nextc(LexState* ls) {
  ZIO* z = ls->z;
  int c = zgetc(z);
  if (z->twobyte && c != EOZ) {
    int hi = zgetc(z);
    c = (hi == EOZ) ? EOZ : (c | (hi << 8));
  }
  ls->current = c;
}

void resetbuffer(LexState* ls) { ls->bufflen = 0; }

// Grows when fewer than five bytes are free, to twice the needed size: with bufflen 100 and size
// 104 the buffer becomes 210 bytes.
void savebyte(LexState* ls, char b) {
  Mbuffer* buff = ls->buff;
  // geometric growth keeps long tokens linear
  if (buff->size < ls->bufflen + 5) luaZ_openspace(ls->L, buff, 2 * (ls->bufflen + 5));
  buff->buffer[ls->bufflen++] = b;
}

// Narrow token text keeps one byte per character (the low byte in two-byte sources).
void save(LexState* ls, int c) { savebyte(ls, static_cast<char>(c & 0xFF)); }

// Stores a 16-bit unit low byte first, the order that read_wstring reassembles.
void saveunit(LexState* ls, unsigned u) {
  savebyte(ls, static_cast<char>(u & 0xFF));
  savebyte(ls, static_cast<char>((u >> 8) & 0xFF));
}

void save_and_next(LexState* ls) {
  save(ls, ls->current);
  nextc(ls);
}

// Terminates the token text so that it can be shown in a message.
const char* buffertext(LexState* ls) {
  savebyte(ls, '\0');
  savebyte(ls, '\0');  // a wide literal's text needs a zero unit
  // Both zero bytes stay in memory as terminators, but bufflen is taken back so that the next save
  // overwrites them.
  ls->bufflen -= 2;
  return ls->buff->buffer;
}

// At the end of the stream the message shows <eof>; otherwise it shows the text gathered for the
// current token.
[[noreturn]] void lexerror(LexState* ls, const char* msg, int token) {
  if (token == TK_EOS)
    luaX_errorline(ls, msg, luaX_token2str(ls, TK_EOS), ls->linenumber);
  luaX_errorline(ls, msg, buffertext(ls), ls->linenumber);
}

[[noreturn]] void charerror(LexState* ls, const char* msg, int c) {
  char text[24];
  std::snprintf(text, sizeof text, "char(%d)", c);
  luaX_errorline(ls, msg, text, ls->linenumber);
}

void inclinenumber(LexState* ls) {
  nextc(ls);  // skip the newline
  ++ls->linenumber;
  luaX_checklimit(ls, ls->linenumber, MAX_LINES, "lines in a chunk");
}

// Nesting counts inner [[ pairs, so only the ]] that matches the outermost level ends the text.
// With a null seminfo it reads a comment and drops the text at each newline. For a string the
// result leaves out two brackets at each end: [[ab]] fills 6 bytes and yields "ab".
void read_long_string(LexState* ls, SemInfo* seminfo) {
  // the buffer already holds the opening brackets, which are consumed
  int nesting = 0;
  // A newline right after the opening brackets is skipped without being stored.
  if (ls->current == '\n') inclinenumber(ls);
  for (;;) {
    switch (ls->current) {
      case EOZ:
        lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
      case '[':
        save_and_next(ls);
        if (ls->current == '[') {
          nesting++;
          save_and_next(ls);
        }
        break;
      case ']':
        save_and_next(ls);
        if (ls->current == ']') {
          if (nesting == 0) {
            save_and_next(ls);
            goto done;
          }
          nesting--;
          save_and_next(ls);
        }
        break;
      case '\n':
        save(ls, '\n');
        inclinenumber(ls);
        if (!seminfo) resetbuffer(ls);  // a comment's text is not kept
        break;
      default:
        save_and_next(ls);
    }
  }
done:
  if (seminfo) seminfo->ts = luaS_newlstr(ls->L, ls->buff->buffer + 2, ls->bufflen - 4);
}

// Reads the escape after a backslash (the current character follows it).
// Returns the value, or -1 when nothing is to be stored.
int read_escape(LexState* ls, bool wide) {
  int c = ls->current;
  switch (c) {
    case 'a': nextc(ls); return 7;
    case 'b': nextc(ls); return 8;
    case 'f': nextc(ls); return 12;
    case 'n': nextc(ls); return 10;
    case 'r': nextc(ls); return 13;
    case 't': nextc(ls); return 9;
    case 'v': nextc(ls); return 11;
    case '\n': inclinenumber(ls); return '\n';
    case EOZ: return -1;  // the string loop reports the unfinished string
    // Reads up to 2 hex digits in narrow strings and up to 4 in wide ones, so \x41 gives 65. With
    // no digit the escape stands for 'x' itself.
    case 'x': {
      nextc(ls);
      const int maxdigits = wide ? 4 : 2;
      int value = 0, n = 0;
      while (n < maxdigits && hexvalue(ls->current) >= 0) {
        value = value * 16 + hexvalue(ls->current);
        nextc(ls);
        n++;
      }
      return n == 0 ? 'x' : value;
    }
    default:
      // Reads up to three decimal digits: \065 gives 65, and \0651 gives 65 followed by '1'.
      // Values above 255 are an error in both kinds of string.
      if (isdigit_(c)) {
        int value = 0, n = 0;
        do {
          value = value * 10 + (ls->current - '0');
          nextc(ls);
        } while (++n < 3 && isdigit_(ls->current));
        if (value > 255) lexerror(ls, "escape sequence too large", wide ? TK_WSTRING : TK_STRING);
        return value;
      }
      // Any other escaped character stands for itself, as in \" or \\.
      nextc(ls);
      return c;
  }
}

// Both delimiters are saved, so the interned text starts one byte into the buffer and is two bytes
// shorter. A raw newline inside the string is an error; only an escaped newline is accepted.
void read_string(LexState* ls, int del, SemInfo* seminfo) {
  save_and_next(ls);
  while (ls->current != del) {
    switch (ls->current) {
      case EOZ: lexerror(ls, "unfinished string", TK_EOS);
      case '\n': lexerror(ls, "unfinished string", TK_STRING);
      case '\\': {
        nextc(ls);
        int v = read_escape(ls, false);
        if (v >= 0) save(ls, v);
        break;
      }
      default: save_and_next(ls);
    }
  }
  save_and_next(ls);  // closing delimiter
  seminfo->ts = luaS_newlstr(ls->L, ls->buff->buffer + 1, ls->bufflen - 2);
}

// L"..." with the L consumed and the current character the opening quote.
void read_wstring(LexState* ls, SemInfo* seminfo) {
  resetbuffer(ls);
  saveunit(ls, '"');
  nextc(ls);
  while (ls->current != '"') {
    switch (ls->current) {
      case EOZ: lexerror(ls, "unfinished string", TK_EOS);
      case '\n': lexerror(ls, "unfinished string", TK_WSTRING);
      case '\\': {
        nextc(ls);
        int v = read_escape(ls, true);
        if (v >= 0) saveunit(ls, static_cast<unsigned>(v));
        break;
      }
      default:
        // Saves the whole character, so in two-byte sources units above 255 reach the string
        // unchanged.
        saveunit(ls, static_cast<unsigned>(ls->current));
        nextc(ls);
    }
  }
  nextc(ls);
  // The opening quote takes one unit and the closing quote is not saved, so L"ab" leaves 6 bytes
  // and 2 units.
  const size_t units = ls->bufflen / 2 - 1;
  // the buffer is not aligned for 16-bit access: assemble the units byte by byte
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(ls->buff->buffer) + 2;
  std::vector<lua_WChar> w(units);
  for (size_t i = 0; i < units; i++) w[i] = static_cast<lua_WChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  seminfo->ts = luaS_newwlstr(ls->L, w.data(), units);
}

void read_numeral(LexState* ls, bool leadingdot, SemInfo* seminfo) {
  bool fraction = leadingdot;
  if (!leadingdot) {
    if (ls->current == '0') {
      save_and_next(ls);
      // Only a lowercase x starts a hex literal. Its value is built here rather than by
      // luaO_str2d, so 0x1F gives 31.
      if (ls->current == 'x') {
        // hexadecimal: at most 8 characters after 0x; the first is always consumed
        nextc(ls);
        uint32_t value = 0;
        for (int i = 0; i < 8; i++) {
          int d = hexvalue(ls->current);
          if (d >= 0) value = value * 16 + static_cast<uint32_t>(d);
          nextc(ls);
          if (hexvalue(ls->current) < 0) break;
        }
        seminfo->r = static_cast<lua_Number>(value);
        return;
      }
    }
    while (isdigit_(ls->current)) save_and_next(ls);
    if (ls->current == '.') {
      fraction = true;
      save_and_next(ls);
      // A second dot, as in 3..x, is rejected as ambiguous instead of being read as either a
      // decimal point or a concatenation.
      if (ls->current == '.') {
        save(ls, '.');
        lexerror(ls, "ambiguous syntax (decimal point x string concatenation)", TK_NUMBER);
      }
    }
  }
  while (isdigit_(ls->current)) save_and_next(ls);
  if (ls->current == 'e' || ls->current == 'E') {
    fraction = true;
    save_and_next(ls);
    if (ls->current == '+' || ls->current == '-') save_and_next(ls);
    while (isdigit_(ls->current)) save_and_next(ls);
  }
  // luaO_str2d converts the whole saved text; fraction only chooses the message when the
  // conversion fails.
  if (!luaO_str2d(buffertext(ls), &seminfo->r))
    lexerror(ls, fraction ? "malformed number" : "malformed integer", TK_NUMBER);
}

}  // namespace

// Fixes each reserved word so it is never collected. reserved holds the index plus 1, which leaves
// 0 for ordinary names. luaX_lex maps it back, so "break" (index 1, mark 2) becomes 258, TK_BREAK.
void luaX_init(lua_State* L) {
  for (int i = 0; i < NUM_RESERVED; i++) {
    TString* ts = luaS_new(L, token_text[i]);
    luaS_fix(ts);
    ts->reserved = static_cast<lu_byte>(i + 1);
  }
}

void luaX_checklimit(LexState* ls, int val, int limit, const char* msg) {
  if (val > limit) {
    msg = luaO_pushfstring(ls->L, "too many %s (limit=%d)", msg, limit);
    luaX_syntaxerror(ls, msg);
  }
}

// Cuts the chunk id to MAXSRC bytes, pushes the message on the state's stack and throws it as
// LUA_ERRSYNTAX.
void luaX_errorline(LexState* ls, const char* s, const char* token, int line) {
  lua_State* L = ls->L;
  char buff[MAXSRC];
  luaO_chunkid(buff, getstr(ls->source), MAXSRC);
  luaO_pushfstring(L, "%s:%d: %s near `%s'", buff, line, s, token);
  luaD_throw(L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState* ls, const char* msg) {
  const char* lasttoken;
  // Names show their interned text, strings and numbers show the raw text still in the buffer, and
  // other tokens show their fixed spelling.
  switch (ls->t.token) {
    case TK_NAME: lasttoken = getstr(ls->t.seminfo.ts); break;
    case TK_STRING:
    case TK_NUMBER: lasttoken = buffertext(ls); break;
    default: lasttoken = luaX_token2str(ls, ls->t.token); break;
  }
  luaX_errorline(ls, msg, lasttoken, ls->linenumber);
}

const char* luaX_token2str(LexState* ls, int token) {
  // Single-character tokens are their own code and get a one-character string pushed on the stack;
  // all other tokens index token_text.
  if (token < FIRST_RESERVED) return luaO_pushfstring(ls->L, "%c", token);
  return token_text[token - FIRST_RESERVED];
}

void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source) {
  ls->L = L;
  ls->lookahead.token = TK_EOS;
  ls->z = z;
  ls->fs = nullptr;
  ls->linenumber = 1;
  ls->lastline = 1;
  ls->source = source;
  ls->nestlevel = 0;
  ls->bufflen = 0;
  // Reads ahead one character so that current is valid before the first luaX_lex.
  nextc(ls);
  if (ls->current == '#') {  // skip a first line such as #!/usr/bin/qvlua
    // The newline that ends the skipped line stays in current, so luaX_lex still counts that line.
    do {
      nextc(ls);
    } while (ls->current != '\n' && ls->current != EOZ);
  }
}

int luaX_lex(LexState* ls, SemInfo* seminfo) {
  resetbuffer(ls);
  for (;;) {
    switch (ls->current) {
      case '\n':
        inclinenumber(ls);
        continue;
      case ' ': case '\t': case 11: case 12: case '\r':
        nextc(ls);
        continue;
      case '-':
        nextc(ls);
        if (ls->current != '-') return '-';
        nextc(ls);
        // --[[ starts a long comment, which is read without a seminfo. Any other --, including
        // --[, runs to the end of the line.
        if (ls->current == '[') {
          nextc(ls);
          if (ls->current == '[') {
            nextc(ls);
            resetbuffer(ls);
            read_long_string(ls, nullptr);
            resetbuffer(ls);
            continue;
          }
        }
        while (ls->current != '\n' && ls->current != EOZ) nextc(ls);
        continue;
      case '[':
        save_and_next(ls);
        if (ls->current != '[') return '[';
        save_and_next(ls);
        read_long_string(ls, seminfo);
        return TK_STRING;
      case '=':
        nextc(ls);
        if (ls->current != '=') return '=';
        nextc(ls);
        return TK_EQ;
      case '<':
        nextc(ls);
        if (ls->current == '<') { nextc(ls); return TK_SHL; }
        if (ls->current == '=') { nextc(ls); return TK_LE; }
        return '<';
      case '>':
        nextc(ls);
        if (ls->current == '>') { nextc(ls); return TK_SHR; }
        if (ls->current == '=') { nextc(ls); return TK_GE; }
        return '>';
      case '~':
        nextc(ls);
        if (ls->current != '=') return '~';
        nextc(ls);
        return TK_NE;
      case '"':
      case '\'':
        read_string(ls, ls->current, seminfo);
        return TK_STRING;
      case '.':
        // The dot is saved because a number such as .5 is converted from the buffer text.
        save_and_next(ls);
        if (ls->current == '.') {
          nextc(ls);
          if (ls->current == '.') {
            nextc(ls);
            return TK_DOTS;
          }
          return TK_CONCAT;
        }
        if (!isdigit_(ls->current)) return '.';
        read_numeral(ls, true, seminfo);
        return TK_NUMBER;
      case EOZ:
        return TK_EOS;
      default: {
        const int c = ls->current;
        if (isdigit_(c)) {
          read_numeral(ls, false, seminfo);
          return TK_NUMBER;
        }
        if (isalpha_(c) || c == '_') {
          save_and_next(ls);
          // An L followed directly by a double quote starts a wide string; L' and L followed by a
          // space do not.
          if (c == 'L' && ls->current == '"') {
            read_wstring(ls, seminfo);
            return TK_WSTRING;
          }
          while (isalnum_(ls->current) || ls->current == '_') save_and_next(ls);
          // Every name is interned. A reserved word is recognised by its reserved mark and returns
          // its token code without touching seminfo.
          TString* ts = luaS_newlstr(ls->L, ls->buff->buffer, ls->bufflen);
          if (ts->reserved > 0) return ts->reserved - 1 + FIRST_RESERVED;
          seminfo->ts = ts;
          return TK_NAME;
        }
        // Rejects characters from 255 up and control characters other than the blanks handled
        // above. Any other character is returned as its own token code.
        if (c >= 255) charerror(ls, "invalid wide char", c);
        if (c < 32 || c == 127) charerror(ls, "invalid control char", c);
        nextc(ls);
        return c;
      }
    }
  }
}
