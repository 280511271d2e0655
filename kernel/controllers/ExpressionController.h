// A controller computed by a text of the expression language, made into a
// program when the controller is made and run once per period or when an
// input changes. It reads its inputs' storage directly (container inputs
// give the entity they hold) and writes straight into its value vector.
#pragma once

#include "controllers/ForeignCallController.h"
#include "expression/Program.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Pherin {

class PHERIN_API ExpressionController : public ForeignCallController {
public:
    // The inputs are the text's in(1), in(2) ... in order. A text that does
    // not make a program leaves the controller invalid (error 136).
    ExpressionController(int dimension, double period, const char* text, std::vector<Controller*>& inputs);
    ~ExpressionController() override;

    const char* getClassName() const override { return "ExpressionController"; }
    void compute() override;
    void compute(unsigned n, Vector* out) override;

    const std::string& getText() const { return text_; }

protected:
    bool hasProgram() const override { return program_ != nullptr; }

private:
    std::string text_;
    std::unique_ptr<expression::Program> program_;
    // Where each input is read: taken again before a run whenever storage may
    // have moved since (a vector resized, an input replaced; see
    // StorageEpoch.h) and for every look-ahead run (which reads other vectors).
    std::vector<expression::InputView> views_;
    // The storage epoch the views were taken at (0: to be taken again).
    std::uint64_t viewsEpoch_ = 0;
};

} // namespace Pherin
