// Lexer of the script language: turns a source chunk into tokens.
#pragma once

#include "memory.h"
#include "objects.h"
#include "zio.h"

constexpr int FIRST_RESERVED = 257;

enum RESERVED {
  // reserved words, in alphabetical order
  TK_AND = FIRST_RESERVED, TK_BREAK, TK_CONTINUE, TK_DO, TK_ELSE, TK_ELSEIF, TK_END, TK_FALSE,
  TK_FOR, TK_FUNCTION, TK_IF, TK_IN, TK_LOCAL, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN,
  TK_THEN, TK_TRUE, TK_UNTIL, TK_WHILE,
  // other terminal symbols
  TK_NAME, TK_CONCAT, TK_DOTS, TK_EQ, TK_GE, TK_LE, TK_NE, TK_NUMBER, TK_STRING, TK_WSTRING,
  TK_SHL, TK_SHR, TK_EOS
};

constexpr int NUM_RESERVED = TK_WHILE - FIRST_RESERVED + 1;  // 22

// Semantic value of a token: a number, or an interned (wide) string.
union SemInfo {
  lua_Number r;
  TString* ts;
};

struct Token {
  int token;
  SemInfo seminfo;
};

struct FuncState;

struct LexState {
  int current;     // current character, -1 at the end of the stream
  int linenumber;  // line of the current character
  int lastline;    // line of the last token consumed
  Token t;         // current token
  Token lookahead; // look-ahead token (TK_EOS when none)
  FuncState* fs;   // function being compiled
  lua_State* L;
  ZIO* z;
  Mbuffer* buff;   // token buffer
  TString* source; // chunk name
  int nestlevel;   // nesting of blocks and expressions
  size_t bufflen;  // bytes used in buff
};

void luaX_init(lua_State* L);
void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source);
int luaX_lex(LexState* ls, SemInfo* seminfo);
void luaX_checklimit(LexState* ls, int val, int limit, const char* msg);
[[noreturn]] void luaX_syntaxerror(LexState* ls, const char* s);
[[noreturn]] void luaX_errorline(LexState* ls, const char* s, const char* token, int line);
const char* luaX_token2str(LexState* ls, int token);
