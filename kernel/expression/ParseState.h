// State of one parse of an expression text, shared by the hand-written lexer
// and the generated parser.
#pragma once

#include "expression/ExpressionNode.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Pherin::expression {

struct ParseState {
    std::string line;     // the text being parsed
    std::size_t pos = 0;  // the lexer's read position in line
    ExpressionNode* last_eval = nullptr;
    // Every node made during the parse; those that end up in no tree are
    // deleted when the parse ends.
    std::vector<ExpressionNode*> made;

    ExpressionNode* keep(ExpressionNode* n)
    {
        made.push_back(n);
        return n;
    }
    int peek() const { return pos < line.size() ? static_cast<unsigned char>(line[pos]) : -1; }
    int get() { return pos < line.size() ? static_cast<unsigned char>(line[pos++]) : -1; }
};

// Token codes of the lexer (single characters stand for themselves).
enum Token : int {
    kEndOfText = -1,
    kNumber = 258,
    kString = 259,
    kVariable = 260,
    kOut = 261,
    kFunction = 262,
    kIf = 263,
    kElse = 264,
    kEnd = 265,
    kWhile = 266,
    kStatementEnd = 267,
    kOr = 'O',
    kAnd = 'A',
    kEqual = 'E',
    kDifferent = 'D',
    kLessOrEqual = 'L',
    kGreaterOrEqual = 'G',
};

// The next token; its node (or null) goes to *value.
int lex(ExpressionNode** value, ParseState* state);

} // namespace Pherin::expression
