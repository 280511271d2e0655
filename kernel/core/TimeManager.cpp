#include "core/TimeManager.h"

#include "core/Context.h"
#include "core/MessageManager.h"

namespace Pherin {

void TimeManager::setSampleRate(double rate, bool lock)
{
    if (rateLocked_ && !lock) return;
    if (!(rate > 0.0)) return; // a rate must be positive; the caller reports bad values
    sampleRate_ = rate;
    rateLocked_ = lock;
    samplePeriod_ = 1.0 / rate;
    samplePeriodFloat_ = float(samplePeriod_);
}

void TimeManager::print(int category)
{
    if (context_) context_->messages().print(category + 32, "[t %8.2f, step %12lld]", time_, static_cast<long long>(step_));
}

} // namespace Pherin
