// Node of an expression tree: what the parser of the expression language
// builds from a text and the interpreter (Program) turns into something it
// can run. A node owns its children; deleting a root deletes the whole tree.
#pragma once

#include "pherin_export.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PHERIN_API ExpressionNode {
public:
    // One entry of the keyword table: a name and whether its code calls a routine.
    struct Keyword {
        const char* name;
        bool callsRoutine;
    };
    static constexpr int kKeywords = 71;
    static const Keyword keywords[kKeywords];

    ExpressionNode(std::string kind, std::string text);
    explicit ExpressionNode(std::string kind);
    explicit ExpressionNode(double value);
    ExpressionNode(std::string kind, ExpressionNode* child);
    ExpressionNode(std::string kind, ExpressionNode* first, ExpressionNode* second);
    ~ExpressionNode();
    ExpressionNode(const ExpressionNode&) = delete;
    ExpressionNode& operator=(const ExpressionNode&) = delete;

    // Appends a child; this node owns it from now on.
    void attach(ExpressionNode* child);
    // Takes over the children of other, in their order; other keeps none.
    void transfer(ExpressionNode* other);

    const std::string& kind() const { return kind_; }
    double value() const { return value_; }
    const std::string& text() const { return text_; }
    const std::vector<ExpressionNode*>& children() const { return children_; }
    bool isAttached() const { return attached_; }

    // Debug listing on standard output: two spaces per level, the kind, and
    // " (%lf)" for a number.
    void print(unsigned depth) const;

    // Type letter of the node's value: 'p' pointer, 's' string, 'f' or 'd' number.
    using Variables = std::map<std::string, std::pair<int, char>>;
    char getType(bool singlePrecision, const Variables& variables) const;

    // The inputs (outputs) that the tree's literal indexes require.
    int getHighestInIndex() const;
    int getHighestOutIndex() const;
    void getHighestInIndex_sub(int& highest) const;
    void getHighestOutIndex_sub(int& highest) const;

    // Whether the subtree holds a node whose code calls a routine.
    bool willAffectFloatRegisters() const;

    // Keyword-table position of a name, or 0 (so position 0 never counts).
    static int isFunction(const std::string& name);

    // Parses a text of the expression language. Null on a syntax error or an
    // exhausted parse stack, after "an error occured " and the reason went to
    // the current context's standard error. One text at a time: callers hold
    // expressionLock().
    static std::unique_ptr<ExpressionNode> parse(const char* text);

    // A hook through which a compiled expression's routine could learn its
    // context; it does nothing.
    static void adjustForContext(void (*function)(double**, double*), void* context)
    {
        (void)function;
        (void)context;
    }

private:
    std::string kind_;
    double value_ = 0.0;
    std::string text_;
    std::vector<ExpressionNode*> children_;
    bool attached_ = false;
};

// The parser under its plain names, each thread with a parse of its own:
// Grammar_function_compile parses a text and hands over its tree (null when
// the text is refused); yyparse parses the thread's text again (0 accepted, 1
// a syntax error, 2 the stack exhausted); yylex hands over the next token
// and its node; yyerror writes "an error occured " and the message to the
// standard error.
PHERIN_API ExpressionNode* Grammar_function_compile(const char* text);
PHERIN_API int yyparse();
PHERIN_API int yylex(ExpressionNode** value);
PHERIN_API void yyerror(const char* message);

namespace Pherin {
// Writes a text to the standard error of the current context (the console
// when there is none).
PHERIN_API void expressionStdErr(const char* text);
} // namespace Pherin
