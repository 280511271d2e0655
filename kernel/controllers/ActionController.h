// A controller whose computation is a host function called with user data,
// run when one of its inputs changes (every sample when it has none).
#pragma once

#include "controllers/PeriodicController.h"

namespace Pherin {

class PHERIN_API ActionController : public NonInterpolatedController {
public:
    using Action = void (*)(Controller* self, void* userData);
    using Resizer = void (*)(void* userData, int n);

    ActionController(unsigned dimension, std::vector<Controller*>& inputs, Action action, Resizer resizer,
                     void* userData);
    ActionController(unsigned dimension, Controller* a, Controller* b, Action action, Resizer resizer,
                     void* userData);
    ActionController(unsigned dimension, Controller* a, Action action, Resizer resizer, void* userData);
    // Dimension 0, no inputs: the action runs on every sample.
    ActionController(Action action, Resizer resizer, void* userData);

    const char* getClassName() const override { return "ActionController"; }
    std::vector<Root*> getDependents(std::vector<Root*>& seen) override;
    void immediateUpdate() override;
    void resize(int n) override;
    void compute() override;

    void* getUserData() const { return userData_; }

private:
    void finish();

    Action action_;
    Resizer resizer_;
    void* userData_;
};

} // namespace Pherin
