/* Grammar of the expression language (LALR(1)). The parser keeps at most
   200 states: deeper texts fail with "memory exhausted". */
%code requires {
#include "expression/ParseState.h"

#include <algorithm>
#include <memory>
}
%code {
#define YYINITDEPTH 200
#define YYMAXDEPTH 200
namespace {
using Pherin::expression::ParseState;
int pherin_exprlex(ExpressionNode** value, ParseState* state) { return Pherin::expression::lex(value, state); }
void pherin_exprerror(ParseState*, const char* message)
{
    Pherin::expressionStdErr("an error occured ");
    Pherin::expressionStdErr(message);
}
ExpressionNode* made(ParseState* s, ExpressionNode* n)
{
    s->keep(n);
    s->last_eval = n;
    return n;
}
ExpressionNode* last(ParseState* s, ExpressionNode* n)
{
    s->last_eval = n;
    return n;
}
}
}

%define api.prefix {pherin_expr}
%define api.pure full
%define api.value.type {ExpressionNode*}
%param {Pherin::expression::ParseState* state}
%define parse.error simple
/* 27 shift/reduce conflicts (shift: an assignment takes the whole expression
   on its right; "if (c)" opens an if statement) and one state of
   reduce/reduce conflicts (after a condition, "- x" continues it unless a
   statement end, else, end, "*" or "/" follows), resolved as LALR(1) does. */

%token NUMBER 258 STRING 259 VARIABLE 260 OUT 261 FUNCTION 262 IF 263 ELSE 264 END 265 WHILE 266
%token STATEMENT_END 267 UMINUS 268

%left 'O'
%left 'A'
%left 'D'
%left 'E'
%left 'G'
%left '>'
%left 'L'
%left '<'
%left '+' '-'
%left '*' '/'
%precedence UMINUS '~'
%right '^'

%%

statement_list:
    statement { $$ = made(state, new ExpressionNode("statements", $1)); }
  | statement_list STATEMENT_END statement { $1->attach($3); $$ = last(state, $1); }
  ;

statement:
    expression
  | vector_statement
  | if_statement
  | while_statement
  ;

if_statement:
    IF expression statement_list END { $1->attach($2); $1->attach($3); $$ = last(state, $1); }
  | IF expression statement_list STATEMENT_END END { $1->attach($2); $1->attach($3); $$ = last(state, $1); }
  | IF expression statement_list ELSE statement_list END
      { $1->attach($2); $1->attach($3); $1->attach($5); $$ = last(state, $1); }
  | IF expression statement_list STATEMENT_END ELSE statement_list END
      { $1->attach($2); $1->attach($3); $1->attach($6); $$ = last(state, $1); }
  | IF expression statement_list STATEMENT_END ELSE statement_list STATEMENT_END END
      { $1->attach($2); $1->attach($3); $1->attach($6); $$ = last(state, $1); }
  | IF expression statement_list ELSE statement_list STATEMENT_END END
      { $1->attach($2); $1->attach($3); $1->attach($5); $$ = last(state, $1); }
  ;

while_statement:
    WHILE expression statement_list END { $1->attach($2); $1->attach($3); $$ = last(state, $1); }
  | WHILE expression statement_list STATEMENT_END END { $1->attach($2); $1->attach($3); $$ = last(state, $1); }
  ;

expression:
    NUMBER { $$ = last(state, $1); }
  | STRING { $$ = last(state, $1); }
  | VARIABLE { $$ = last(state, $1); }
  | VARIABLE '=' expression { $$ = made(state, new ExpressionNode("assign", $1, $3)); }
  | OUT '(' expression ')' '=' expression { $$ = made(state, new ExpressionNode("out", $3, $6)); }
  | expression 'O' expression { $$ = made(state, new ExpressionNode("or", $1, $3)); }
  | expression 'A' expression { $$ = made(state, new ExpressionNode("and", $1, $3)); }
  | expression 'D' expression { $$ = made(state, new ExpressionNode("different", $1, $3)); }
  | expression 'E' expression { $$ = made(state, new ExpressionNode("equal", $1, $3)); }
  | expression 'G' expression { $$ = made(state, new ExpressionNode("greater_than_or_equal", $1, $3)); }
  | expression '>' expression { $$ = made(state, new ExpressionNode("greater_than", $1, $3)); }
  | expression 'L' expression { $$ = made(state, new ExpressionNode("less_than_or_equal", $1, $3)); }
  | expression '<' expression { $$ = made(state, new ExpressionNode("less_than", $1, $3)); }
  | expression '+' expression { $$ = made(state, new ExpressionNode("add", $1, $3)); }
  | expression '-' expression { $$ = made(state, new ExpressionNode("substract", $1, $3)); }
  | expression '*' expression { $$ = made(state, new ExpressionNode("multiply", $1, $3)); }
  | expression '/' expression { $$ = made(state, new ExpressionNode("divide", $1, $3)); }
  | '-' expression %prec UMINUS { $$ = made(state, new ExpressionNode("negate", $2)); }
  | '~' expression { $$ = made(state, new ExpressionNode("not", $2)); }
  | expression '^' expression { $$ = made(state, new ExpressionNode("power", $1, $3)); }
  | FUNCTION '(' argument_list ')' { $1->transfer($3); $$ = last(state, $1); }
  | OUT '(' expression ')' { $$ = made(state, new ExpressionNode("out", $3)); }
  | FUNCTION '(' ')' { $$ = last(state, $1); }
  | IF '(' argument_list ')' { $1->transfer($3); $$ = last(state, $1); }
  | '(' expression ')' { $$ = last(state, $2); }
  ;

argument_list:
    expression { $$ = made(state, new ExpressionNode("sequence", $1)); }
  | argument_list ',' expression { $1->attach($3); $$ = last(state, $1); }
  ;

vector_statement:
    '[' argument_list ']' { $$ = made(state, new ExpressionNode("vector", $2)); }
  ;

%%

std::unique_ptr<ExpressionNode> ExpressionNode::parse(const char* text)
{
    ParseState state;
    state.line = text ? text : "";
    const int result = pherin_exprparse(&state);
    ExpressionNode* root = result == 0 ? state.last_eval : nullptr;
    // The nodes in no tree: chosen first, since deleting one deletes its
    // children too.
    std::vector<ExpressionNode*> loose;
    for (ExpressionNode* n : state.made)
        if (n != root && !n->isAttached()) loose.push_back(n);
    for (ExpressionNode* n : loose) delete n;
    return std::unique_ptr<ExpressionNode>(root);
}

// The generated parser's own names stand for the prefixed ones: these are
// the plain ones.
#undef yyparse
#undef yylex
#undef yyerror

// The parser's entry points under their plain names, for programs that run
// a parse themselves. Their state (the text, the read position, the tree
// last made) is the calling thread's; the engine's own parses use their own.
namespace {
struct PlainParse {
    ParseState state;
    std::unique_ptr<ExpressionNode> root; // the last tree accepted, until taken
};
thread_local PlainParse plain;
} // namespace

PHERIN_API int yyparse()
{
    plain.root.reset();
    ParseState& s = plain.state;
    s.pos = 0;
    s.last_eval = nullptr;
    s.made.clear();
    const int result = pherin_exprparse(&s);
    ExpressionNode* root = result == 0 ? s.last_eval : nullptr;
    std::vector<ExpressionNode*> loose;
    for (ExpressionNode* n : s.made)
        if (n != root && !n->isAttached()) loose.push_back(n);
    for (ExpressionNode* n : loose) delete n;
    s.made.clear();
    plain.root.reset(root);
    return result;
}

PHERIN_API int yylex(ExpressionNode** value)
{
    ExpressionNode* node = nullptr;
    const int token = Pherin::expression::lex(&node, &plain.state);
    // The token's node is the caller's.
    std::vector<ExpressionNode*>& made = plain.state.made;
    made.erase(std::remove(made.begin(), made.end(), node), made.end());
    if (value) *value = node;
    else delete node;
    return token;
}

PHERIN_API void yyerror(const char* message)
{
    Pherin::expressionStdErr("an error occured ");
    Pherin::expressionStdErr(message ? message : "");
}

PHERIN_API ExpressionNode* Grammar_function_compile(const char* text)
{
    plain.state.line = text ? text : "";
    plain.state.pos = 0;
    if (yyparse() != 0) return nullptr;
    return plain.root.release();
}
