// The controllers that tie objects to the controller graph: location
// conversion (user coordinates to object coordinates to mode weights),
// per-mode parameters and amplitudes, pitch and mode-count followers.
#pragma once

#include "controllers/ActionController.h"
#include "controllers/InterpolatedController.h"

#include <utility>
#include <vector>

namespace Pherin {

class Object;
class ModalObject;
class SimpleObject;

// Recomputes an access's mode weights from the current values of its
// inputs (the conversion of the user location first), without asking those
// inputs to recompute: a change of modal data calls it.
PHERIN_API void refreshLocation(Controller* location);

// Converts a location in user coordinates (input 0) into the object's
// coordinates, one component per point of the object. It keeps the sparsity
// hint of its value a superset of the nonzero components while it ramps.
class PHERIN_API UserToObjCoordsController : public InterpolatedController {
public:
    UserToObjCoordsController(Object* object, int type, std::vector<Controller*>& inputs);
    const char* getClassName() const override { return "UserToObjCoordsController"; }
    void compute(Vector** inputs, Vector* out) override;
    int limitInterpolation(Vector* current, Vector* next, int n) override;
    void tick() override;
    void immediateUpdate() override;
    void resize(int dimension) override;
    // Within the segment the value lies between its start and its end: the
    // look-ahead carries the union of their supports, in ascending order, so
    // that the mode weights made from it take the sparse product (the same
    // sums as over every point, the others being exactly zero).
    Vector* valueSamplesFromNow(unsigned n) override;
    // Computes the value and the segment again from the inputs as they are.
    void refresh();

private:
    void widenHint();
    Object* object_;
    int type_;
};

// The mode weights of an access on a simple object: the modal matrix times
// the point weights of input 0, times the mode amplitudes when the object
// has them.
//
// Point weights with a sparse support (a normal location: two points, four
// while it moves) or held to their first points (a decoded location under a
// vector limit, made again at every sample while it moves) name the few
// columns of the modal matrix that the weights need. The controller keeps up
// to eight of those columns, each contiguous, the ones used last, and adds
// them up column after column, each weight the same sum in the same order as
// the row by row product (the same bits); a column it lacks it takes in one
// pass over the rows with the others it lacks, instead of reading one
// scattered row per mode at every product. The kept columns are dropped after
// any change of the object's modal data (which resizes and refreshes every
// location on the object).
class PHERIN_API SimpleObjectLocationController : public InterpolatedController {
public:
    SimpleObjectLocationController(ModalObject* object, std::vector<Controller*>& inputs);
    ~SimpleObjectLocationController() override;
    const char* getClassName() const override { return "SimpleObjectLocationController"; }
    void compute(Vector** inputs, Vector* out) override;
    void resize(int dimension) override;
    // The modal data may have changed: no kept column is used again.
    void forgetColumns() { columnsOf_ = nullptr; }

    // Most columns kept.
    static constexpr unsigned kKeptColumns = 8;

private:
    // The product through the kept columns; false when it does not apply
    // (then the row by row product runs).
    bool keptProduct(const Matrix* M, const Vector* loc, Vector* out);
    void reserveColumns(unsigned rows);

    ModalObject* object_;
    const SimpleObject* simple_; // the object as a simple one (null: another kind), cast once
    Vector* points_ = nullptr; // point weights through a compiled access
    // kKeptColumns columns of columnRows_ values, one after the other (room
    // made off the audio thread, at construction and resizes).
    std::vector<float> columns_;
    int columnPoint_[kKeptColumns] = {}; // the point each column is of (-1: none)
    unsigned nextColumn_ = 0;            // where the next column taken goes, round the slots
    const Matrix* columnsOf_ = nullptr;  // the matrix they were taken from (none: none kept)
    unsigned columnRows_ = 0;
};

// Drives one mode's frequency and loss from two inputs (either a
// NullController: not given).
class PHERIN_API ModeParameterController : public ActionController {
public:
    ModeParameterController(ModalObject* object, int mode, std::vector<Controller*>& inputs);
    const char* getClassName() const override { return "ModeParameterController"; }
    void compute() override;
    void setFreq(Controller* c);
    void setLoss(Controller* c);
    int getMode() const { return mode_; }

private:
    ModalObject* object_;
    int mode_;
    bool ready_ = false;
};

// One amplitude per mode, all 1 at first; each set by breakpoints or made to
// follow a controller.
class PHERIN_API ModeAmplitudeController : public ActionController {
public:
    explicit ModeAmplitudeController(unsigned n);
    ~ModeAmplitudeController() override;
    const char* getClassName() const override { return "ModeAmplitudeController"; }
    void compute() override;
    void changeBreakpoint(unsigned component, double value) override;
    void changeBreakpoint(unsigned component, double value, double time) override;
    void resize(int n) override;
    void attach(int mode, Controller* c);

private:
    Vector* base_ = nullptr;
    std::vector<std::pair<int, Controller*>> attached_;
};

// Adjusts an object's pitch through one of its physical parameters whenever
// the pitch input changes.
class PHERIN_API PitchController : public ActionController {
public:
    PitchController(Object* object, int parameter, Controller* pitch);
    const char* getClassName() const override { return "PitchController"; }
    void compute() override;

private:
    Object* object_;
    int parameter_;
    bool ready_ = false;
};

// The mode count of a modal object: value 0 is the count the object can
// build for the input's request; a change rebuilds the object.
class PHERIN_API RedimensionController : public ActionController {
public:
    RedimensionController(ModalObject* object, Controller* count);
    const char* getClassName() const override { return "RedimensionController"; }
    void compute() override;

private:
    ModalObject* object_;
    bool ready_ = false;
};

// Hybrid blends of two components' vectors under a weight x (input 0,
// component 0; not clamped): melt gives (1 - x) a + x b over the shorter
// length, mix the concatenation (1 - x) a, x b.
class PHERIN_API MeltHybridController : public InterpolatedController {
public:
    MeltHybridController(Controller* weight, Controller* a, Controller* b);
    const char* getClassName() const override { return "MeltHybridController"; }
    void compute(Vector** inputs, Vector* out) override;
};

class PHERIN_API MixHybridController : public InterpolatedController {
public:
    MixHybridController(Controller* weight, Controller* a, Controller* b);
    const char* getClassName() const override { return "MixHybridController"; }
    void compute(Vector** inputs, Vector* out) override;
};

// Re-weights a hybrid object's components whenever the weight changes.
class PHERIN_API AdjustHybridisationController : public ActionController {
public:
    AdjustHybridisationController(ModalObject* object, Controller* weight);
    const char* getClassName() const override { return "AdjustHybridisationController"; }
    void compute() override;

private:
    ModalObject* object_;
};

} // namespace Pherin
