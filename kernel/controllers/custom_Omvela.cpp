/*
 * Two makers check an argument record and build an ActionController around a C callback; the
 * callbacks then compute the controller's value from its inputs. One callback spreads a control
 * value over a grid whose two sizes are stored with the controller. The other reads an event and
 * updates a note list kept in its own value, passing results on through controllers held in
 * containers. The makers fix the order of inputs that the callbacks index, so both sides must
 * change together.
 */
#include "controllers/custom_Omvela.h"

#include "controllers/ActionController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Arguments.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Pherin {

namespace {

// A tube-decoded controller owns its grid (sections, channels).
class TubeDecodedController : public ActionController {
public:
    TubeDecodedController(unsigned dimension, Controller* input, double* grid)
        : ActionController(dimension, input, &pherin_omvela_tube_decoded, nullptr, grid), grid_(grid)
    {
    }

private:
    // The base class and the callback use the same array through a raw pointer, so it must live as
    // long as the controller.
    std::unique_ptr<double[]> grid_;
};

Context* contextOr(void* context)
{
    // The current context may be null as well, so the caller still has to test the result.
    return context ? static_cast<Context*>(context) : getCurrentContext();
}

int refuse(Context* ctx, int code, const char* detail)
{
    if (ctx) ctx->errors().error(code, "%s", detail);
    return code;
}

} // namespace

Controller* heldControllerOf(Controller* c)
{
    auto* box = dynamic_cast<ContainerController*>(c);
    // The registry is asked before the held pointer is cast, because dynamic_cast reads the object
    // and a stale pointer must not get that far.
    if (!box || !box->getHeld() || !box->getContext() || !box->getContext()->registry().exists(box->getHeld()))
        return nullptr;
    return dynamic_cast<Controller*>(box->getHeld());
}

void tubeDecodedWeights(double c, double sections, double channels, Vector* out)
{
    const int n = truncateToInt(sections);
    if (n < 1) return;
    const double f = 1.0 / n;
    double scale = 0.0; // c <= 0 or NaN: every weight 0, the formula's limit
    if (c > 0.0) {
        // g counts the sections at full weight 1, and h is the last section that can have a
        // partial one. For c = 0.5 and n = 4, g = 1 and h = 3.
        const double g = std::max(std::floor(n * (2.0 * c - 1.0)) + 1.0, 0.0);
        const double h = std::min(double(n - 1), std::floor(2.0 * c * n));
        // Adds the g full weights to the arithmetic series from g to h, times the channels. With c
        // = 0.5, n = 4 and 2 channels the weights 1, 0.75, 0.5 and 0.25 sum to 2.5, so d = 5. For
        // c up to 1 and whole sizes, dividing by d makes all the components sum to sqrt(c).
        const double d = channels * (g + 0.5 * (1.0 + h - g) * (4.0 * c - h * f - g * f));
        scale = std::sqrt(c) / d;
    }
    const long size = long(out->size());
    for (int o = 0; o < sections; ++o) {
        // The test on scale keeps a NaN c out of the product, since NaN times 0 is still NaN.
        const double w = scale != 0.0 ? std::min(std::max(2.0 * c - o * f, 0.0), 1.0) * scale : 0.0;
        for (int i = 0; i < channels; ++i) {
            const long k = long(o) + long(i) * n;
            if (k >= 0 && k < size) out->set(int(k), w);
        }
    }
}

ActionController* pherin_make_controller_custom_omvela_tube_decoded(void* context, _Pherin_Arguments* record)
{
    Context* ctx = contextOr(context);
    if (!ctx || !record || !record->format) return nullptr;
    double sections = 4.0;
    double channels = 2.0;
    const int letters = pherin_number_of_arguments(record->format);
    // The two grid sizes are optional; without them the defaults of 4 sections and 2 channels
    // stand.
    if (letters > 4) {
        if (pherin_coerce_values(ctx, record->data, record->format, "sispdd", 0, 0, false) < 0) return nullptr;
        sections = record->data[4]._double;
        channels = record->data[5]._double;
    } else if (pherin_coerce_values(ctx, record->data, record->format, "sisp", 0, 0, false) < 0) {
        return nullptr;
    }
    auto* input = dynamic_cast<Controller*>(static_cast<Root*>(record->data[3]._ptr));
    if (!input) {
        refuse(ctx, kErrInvalidArgumentType, "expected a controller");
        return nullptr;
    }
    const int dimension = record->data[1]._int;
    // The comparisons are negated so that NaN, which fails each of them, is refused too.
    if (!(sections >= 1.0) || !(channels >= 1.0) || !(sections <= dimension) || !(channels <= dimension)) {
        refuse(ctx, kErrInvalidArgumentType, "sections and channels must lie between 1 and the dimension");
        return nullptr;
    }
    // The last component written: section ceil(N) - 1 of channel ceil(M) - 1.
    const double last = (std::ceil(sections) - 1.0) + (std::ceil(channels) - 1.0) * std::trunc(sections);
    // A 4 by 2 grid ends at 3 + 1 x 4 = 7, so it needs a dimension of at least 8.
    if (last >= dimension) {
        ctx->errors().error(kErrInvalidDimension, "%g x %g sections do not fit %i components", sections, channels,
                            dimension);
        return nullptr;
    }
    // The callback reads sections at index 0 and channels at index 1.
    auto* grid = new double[2]{sections, channels};
    return new TubeDecodedController(unsigned(dimension), input, grid);
}

ActionController* pherin_omvela_midi_message_handler_maker(_Pherin_Arguments* record)
{
    Context* ctx = getCurrentContext();
    if (!ctx || !record || !record->format) return nullptr;
    if (pherin_coerce_values(ctx, record->data, record->format, "sispppppp", 0, 0, false) < 0) return nullptr;
    auto* events = dynamic_cast<Controller*>(static_cast<Root*>(record->data[3]._ptr));
    if (!events || events->getDimension() < 4) {
        refuse(ctx, kErrInvalidArgumentType, "expected an event controller of 4 components");
        return nullptr;
    }
    std::vector<Controller*> inputs{events};
    for (int k = 4; k < 8; ++k) {
        auto* box = dynamic_cast<Controller*>(static_cast<Root*>(record->data[k]._ptr));
        if (!heldControllerOf(box)) {
            refuse(ctx, kErrInvalidArgumentType, "expected a container of a controller");
            return nullptr;
        }
        inputs.push_back(box);
    }
    // The handler reads component 1 of this controller as the number of held notes.
    if (heldControllerOf(inputs[1])->getDimension() < 2) {
        refuse(ctx, kErrInvalidArgumentType, "expected a count controller of 2 components");
        return nullptr;
    }
    // The last argument is wrapped so that it can join a list of controllers; the callback does
    // not read this sixth input.
    inputs.push_back(new ContainerController(static_cast<Root*>(record->data[8]._ptr)));
    // The 16 components leave room for the highest index the handler writes, 13.
    auto* handler = new ActionController(16, inputs, &pherin_omvela_midi_message_handler, nullptr, nullptr);
    handler->setUserDefined(true);
    return handler;
}

} // namespace Pherin

using Pherin::Controller;

PHERIN_EXTERN_C void pherin_omvela_tube_decoded(Controller* self, void* userData)
{
    const auto* grid = static_cast<const double*>(userData);
    const auto& inputs = self->getSubControllers();
    if (!grid || inputs.empty() || inputs[0]->getDimension() == 0) return;
    Pherin::tubeDecodedWeights(inputs[0]->component(0), grid[0], grid[1], self->getValue());
}

namespace {

// The handler's own controllers, held by its inputs: no registry lookup on
// the synthesis thread, only the component's range (85 as the C API's).
void setValue(Controller* c, int component, double value)
{
    if (!c) return;
    if (component < 0 || unsigned(component) >= c->getDimension()) {
        if (Pherin::Context* ctx = c->getContext()) ctx->errors().error(Pherin::kErrInvalidDimension);
        return;
    }
    c->changeBreakpoint(unsigned(component), value);
}

} // namespace

PHERIN_EXTERN_C void pherin_omvela_midi_message_handler(Controller* self, void*)
{
    const auto& in = self->getSubControllers();
    if (in.size() < 5) return;
    Controller* count = Pherin::heldControllerOf(in[1]);
    Controller* returns = Pherin::heldControllerOf(in[2]);
    Controller* current = Pherin::heldControllerOf(in[3]);
    Controller* velocityOut = Pherin::heldControllerOf(in[4]);
    if (!count || !returns || !current || !velocityOut) return;
    const int type = Pherin::truncateToInt(in[0]->component(0));
    const int note = Pherin::truncateToInt(in[0]->component(2));
    const int velocity = Pherin::truncateToInt(in[0]->component(3));
    const double held = count->component(1);
    // The list takes notes only while at most 13 are held; a count that is
    // negative or not a number never indexes it.
    if (!(held >= 0.0) || held > 13.0) {
        // The velocity still goes out, whatever the event type, while the list and the current
        // note stay as they are.
        setValue(velocityOut, 0, velocity);
        return;
    }
    const int n = int(held);
    Pherin::Vector* list = self->getValue();
    if (type == 1) {
        setValue(current, 0, note);
        setValue(velocityOut, 0, velocity);
        // Here n does not yet count the new note, so it is the first free slot. The handler only
        // reads the count and never changes it.
        list->set(n, note);
        return;
    }
    if (type != 2) return;
    // On a release n still includes the note. The search ends at its first match, or at k = n when
    // the note is not in the list.
    int k = 0;
    while (k < n && Pherin::truncateToInt(list->element(k)) != note) ++k;
    // Releasing the newest of several notes falls back to the one before it: with 60, 64, 67 held,
    // releasing 67 makes 64 current and adds 1 to returns.
    if (n > 1 && k == n - 1) {
        setValue(current, 0, list->element(n - 2));
        setValue(returns, 0, returns->component(0) + 1.0);
    }
    if (k < n - 1) {
        // Closes the gap in order of age: releasing 64 from 60, 64, 67 leaves 60, 67, 0.
        for (int j = k; j < n - 1; ++j) list->set(j, list->element(j + 1));
        list->set(n - 1, 0.0);
    } else {
        // Reached for the newest note, or with k = n for an unknown one, where it clears the slot
        // after the held notes.
        list->set(k, 0.0);
    }
    setValue(velocityOut, 0, velocity);
}
