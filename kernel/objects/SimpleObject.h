// A modal object with its own modal matrix, rebuilt by a mode-computing
// controller over its construction controllers; it saves its modes to a
// modal data file and is read back from one.
#pragma once

#include "objects/Object.h"

#include <cstdio>
#include <vector>

namespace Pherin {

class PHERIN_API SimpleObject : public ModalObject {
public:
    SimpleObject();
    SimpleObject(Controller* constLoss, Controller* freqLoss);
    // Reads the modal data that follows in the stream.
    explicit SimpleObject(std::FILE* file);
    // Shares the mode count and mode-computing controllers and the modal
    // data's controllers; holds its own copy of the modal matrix (so it
    // outlives the copied object safely) and no compiled access.
    SimpleObject(const SimpleObject& other);
    ~SimpleObject() override;
    Object* clone() override { return new SimpleObject(*this); }

    const char* getClassName() const override { return "SimpleObject"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    unsigned getNumModes() const override;
    void save(const char* path, const char* name) override;
    double getPhysical(int parameter) override;
    void setPhysical(int parameter, double value) override;
    Controller* makeAccessLocationController(std::vector<Controller*>& locations) override;
    Controller* getGreenModifier() override { return modeComputer_; }
    void attachPitchController(int parameter, Controller* c) override;
    virtual void adjustCompiledAccess(const DoubleMatrix& m);
    // Its modes and modal data at message level 16.
    void print() override;
    // A plain object has no components to make a hybrid access of: error
    // 50 and null.
    virtual Access* makeHybridAccess(int a, int b);
    virtual Access* makeTriHybridAccess(int a, int b, int c);

    // Empties the modal data.
    void zero();
    // Rebuilds the modal data now.
    void update();
    // Reads a modal data file's body (after any header): 1 when complete,
    // 0 when the reading stopped early, -1 when the counts were refused
    // (nothing sized). Errors go to the context (20 and others).
    int initialize(std::FILE* file);
    // Rings with the modes of another simple object: its frequency, loss
    // and normalisation controllers (so a recomputation of the other
    // reaches this one's frequencies and losses), a copy of its modal
    // matrix, and a state of its size; no mode computer of its own. Error 28
    // for none or no simple object.
    void initialize(ModalObject* other);
    double getSpectralDensity(int a, int b, double f) const;

    Controller* getModeCountController() const { return modeCountController_; }
    Controller* getModeComputer() const { return modeComputer_; }
    const DoubleMatrix* getCompiledAccess() const { return compiledAccess_; }
    const std::vector<int>& getPhysicalParameters() const { return physicalParameters_; }

    // Skips the stream up to and including the next character c; false at
    // the end of the stream.
    static bool skipPast(std::FILE* file, int c);

protected:
    // The mode-computing controller over the given inputs (input 0 the mode count).
    void makeModeComputer(std::vector<Controller*>& inputs);
    // Resizes frequencies, losses and the modal matrix (contents kept).
    void resizeModes(unsigned modes, unsigned points);
    // Reads component 0 of a controller (0 for none or an empty one).
    static double first(const Controller* c);

    Controller* modeCountController_ = nullptr;
    Controller* modeComputer_ = nullptr;
    std::vector<int> physicalParameters_;
    DoubleMatrix* compiledAccess_ = nullptr;
};

// Largest mode or point count a request may ask for: beyond it, it is refused
// before anything is sized.
inline constexpr int kMaxModes = 1 << 16;

} // namespace Pherin
