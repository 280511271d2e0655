// Rearranging controllers: one that assembles an output vector from chosen
// components of its inputs, and one that pours a vector into a matrix.
#pragma once

#include "controllers/PeriodicController.h"

namespace Pherin {

class Matrix;

class PHERIN_API DimensionMappingController : public NonInterpolatedController {
public:
    // One index list per input: the input's component, then the output
    // components that receive it.
    DimensionMappingController(int dimension, std::vector<Controller*>& inputs,
                               std::vector<std::vector<int>>& indexLists);
    const char* getClassName() const override { return "DimensionMappingController"; }
    void compute() override;

private:
    std::vector<std::vector<int>> lists_;
};

class PHERIN_API MatrixController : public NonInterpolatedController {
public:
    MatrixController(unsigned rows, unsigned columns, Controller* input);
    ~MatrixController() override;
    const char* getClassName() const override { return "MatrixController"; }
    void compute() override;
    Matrix* getMatrix() const { return matrix_; }

private:
    Matrix* matrix_ = nullptr;
};

} // namespace Pherin
