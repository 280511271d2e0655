// The hand-written lexer of the expression language.
#include "expression/ParseState.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace Pherin::expression {

namespace {
// The test for 0 is needed because strchr also finds the terminating null. The range test keeps
// out the end mark -1.
bool isOperatorChar(int c) { return c >= 0 && c < 128 && std::strchr("&|~!<>=", c) != nullptr && c != 0; }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
} // namespace

// Returns one token per call and consumes its characters. The value stays null for tokens that
// carry no node, such as operators and statement ends.
int lex(ExpressionNode** value, ParseState* s)
{
    *value = nullptr;
    int c = s->peek();
    if (c == '%') {
        // A comment runs to the next ";" (which it swallows) or the end.
        while (c != -1 && c != ';') c = s->get();
        c = s->peek();
    }
    while (c == ' ' || c == '\t') {
        s->get();
        c = s->peek();
    }
    // Line breaks end statements just as ";" does, so they are not skipped with the blanks.
    if (c == '\n' || c == '\r' || c == ';') {
        s->get();
        return kStatementEnd;
    }
    if (c == -1) return kEndOfText;
    if (isDigit(c) || c == '.') {
        std::string number(1, char(s->get()));
        const bool startedWithPoint = c == '.';
        bool exponent = false;
        for (;;) {
            // A sign belongs to the number only after an exponent letter: 2e-3 is one token, while
            // in 2-3 the minus ends the first number.
            const int d = s->peek();
            if ((d == 'e' || d == 'E') && !exponent) exponent = true;
            else if ((d == '+' || d == '-') && exponent) {
            } else if (d == '.' && !startedWithPoint) {
            } else if (!isDigit(d)) break;
            number += char(s->get());
        }
        *value = s->keep(new ExpressionNode(std::atof(number.c_str())));
        return kNumber;
    }
    // There are no escapes: everything up to the next quote is kept, including ";" and line
    // breaks.
    if (c == '\'') {
        s->get();
        std::string text;
        while (s->peek() != -1 && s->peek() != '\'') text += char(s->get());
        s->get(); // the closing quote, when there is one
        *value = s->keep(new ExpressionNode("string", text));
        return kString;
    }
    if (isLetter(c)) {
        std::string name;
        while (isLetter(s->peek()) || isDigit(s->peek()) || s->peek() == '_') name += char(s->get());
        // The reserved words come before the table lookup, since "if" and "out" are also in the
        // table and would be returned as kFunction.
        if (name == "if") {
            *value = s->keep(new ExpressionNode("if"));
            return kIf;
        }
        if (name == "else") return kElse;
        if (name == "while") {
            *value = s->keep(new ExpressionNode("while"));
            return kWhile;
        }
        if (name == "end") return kEnd;
        if (name == "out") return kOut;
        // A function's name becomes the node's kind, whereas a variable keeps its name as text
        // under the kind "variable".
        if (ExpressionNode::isFunction(name) != 0) {
            *value = s->keep(new ExpressionNode(name));
            return kFunction;
        }
        *value = s->keep(new ExpressionNode("variable", name));
        return kVariable;
    }
    if (isOperatorChar(c)) {
        s->get();
        const int d = s->peek();
        if (!isOperatorChar(d)) return c;
        static const struct {
            char a, b;
            int token;
        } pairs[] = {{'|', '|', kOr},          {'&', '&', kAnd},          {'=', '=', kEqual},
                     {'~', '=', kDifferent},   {'<', '=', kLessOrEqual}, {'>', '=', kGreaterOrEqual}};
        // Only a listed pair consumes the second character. For "<~" the token is "<", and "~" is
        // left for the next call.
        for (const auto& p : pairs)
            if (c == p.a && d == p.b) {
                s->get();
                return p.token;
            }
        return c;
    }
    // Other characters, such as parentheses and "+", are their own token codes.
    return s->get();
}

} // namespace Pherin::expression
