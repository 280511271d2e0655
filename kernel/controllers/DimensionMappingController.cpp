/*
 * Moves components of input values to new places without changing them. One controller follows
 * index lists and writes into its own value vector; the other has dimension 0 and delivers its
 * result in a matrix that it owns and deletes. In both, a target that no input component reaches
 * keeps what it held.
 */
#include "controllers/DimensionMappingController.h"

#include "core/Context.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"

namespace Pherin {

DimensionMappingController::DimensionMappingController(int dimension, std::vector<Controller*>& inputs,
                                                       std::vector<std::vector<int>>& indexLists)
    : NonInterpolatedController(dimension, inputs), lists_(indexLists)
{
    compute();
    registerSelf();
}

void DimensionMappingController::compute()
{
    const int dim = int(getDimension());
    for (std::size_t k = 0; k < subControllers_.size() && k < lists_.size(); ++k) {
        const std::vector<int>& list = lists_[k];
        const Vector* in = subControllers_[k]->getValue();
        // Indexes outside the input or the output are never read or written.
        if (list.empty() || list[0] < 0 || unsigned(list[0]) >= in->size()) continue;
        // With the list {2, 0, 3}, component 2 of the input goes to outputs 0 and 3. Where two
        // lists name the same output, the later input wins.
        const double x = in->element(list[0]);
        for (std::size_t j = 1; j < list.size(); ++j)
            if (list[j] >= 0 && list[j] < dim) value_->set(list[j], x);
    }
}

MatrixController::MatrixController(unsigned rows, unsigned columns, Controller* input)
    : NonInterpolatedController(0, input)
{
    matrix_ = context_ ? context_->newMatrix(rows, columns) : new DoubleMatrix(int(rows), int(columns));
    registerSelf();
    initialize();
}

MatrixController::~MatrixController() { delete matrix_; }

void MatrixController::compute()
{
    if (subControllers_.empty()) return;
    const Vector* v = subControllers_[0]->getValue();
    const unsigned columns = matrix_->getColumns();
    for (unsigned i = 0; i < matrix_->getRows(); ++i)
        for (unsigned j = 0; j < columns; ++j) {
            // Row-major position in the vector: with 3 columns, row 1 and column 2 read component
            // 5.
            const unsigned k = i * columns + j;
            if (k < v->size()) matrix_->set(i, j, v->element(int(k)));
        }
}

} // namespace Pherin
