// C API: information keywords (pherin_get_info, pherin_set_info and their
// scalar and text forms).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/Keywords.h"
#include "core/MessageManager.h"
#include "core/Multi.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/Root.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"
#include "physics/ContinuousMediaMechanicsObject.h"
#include "physics/Mesh.h"
#include "physics/Physical.h"
#include "services/Plots.h"
#include "services/Shells.h"

namespace Pherin {

// Sorted by name (case-insensitive), searched by binary search.
extern const Pherin_Symbol kInfoKeywords[53];
// Rows must stay in case-insensitive name order, because the binary search can miss a row that is
// out of place. The second column is the InfoId and is independent of the position: "decoded" has
// id 0 but sits in the tenth row. The third column is the argument signature of the get form,
// keyword included, so "spi" is the keyword, a handle and an index. A dot in it turns off the
// exact count check in getInfo. Set does not use this column. A new row also means changing the 53
// here, in the declaration above and in lookup.
const Pherin_Symbol kInfoKeywords[53] = {
    {"admittance", 3, "sp.", {0, 0}},
    {"auto-normalise", 4, "s", {0, 0}},
    {"bounding-box-max", 5, "spi", {0, 0}},
    {"bounding-box-min", 6, "spi", {0, 0}},
    {"cct-ovrel", 8, "s", {0, 0}},
    {"cct-quarpel", 7, "s", {0, 0}},
    {"clip", 9, "s", {0, 0}},
    {"compliance", 10, "sp.", {0, 0}},
    {"connection", 11, "sps...", {0, 0}},
    {"decoded", 0, "spi", {0, 0}},
    {"element-node", 12, "spii", {0, 0}},
    {"force", 14, "sp", {0, 0}},
    {"indices-range", 15, "spiii", {0, 0}},
    {"loc-norm", 2, "sp", {0, 0}},
    {"location", 1, "spi", {0, 0}},
    {"mass", 16, "sp", {0, 0}},
    {"max-sample", 17, "s", {0, 0}},
    {"message-level", 18, "s", {0, 0}},
    {"message-name", 19, "sp", {0, 0}},
    {"modal-norm", 20, "sp", {0, 0}},
    {"modal-speed-component", 21, "spi", {0, 0}},
    {"modal-speed-norm", 22, "sp", {0, 0}},
    {"mode-frequency", 23, "spi", {0, 0}},
    {"mode-loss", 24, "spi", {0, 0}},
    {"mode-shape", 25, "spii", {0, 0}},
    {"num-dimensions", 13, "sp", {0, 0}},
    {"num-elements", 26, "sp", {0, 0}},
    {"num-modes", 27, "sp", {0, 0}},
    {"num-nodes", 28, "sp", {0, 0}},
    {"num-outputs", 29, "s", {0, 0}},
    {"num-points", 30, "sp", {0, 0}},
    {"output-rest", 52, "si.", {0, 0}},
    {"physical", 31, "ssp", {0, 0}},
    {"position", 34, "sp", {0, 0}},
    {"progress-bar-interface", 32, "s", {0, 0}},
    {"progress-bar-state", 33, "s", {0, 0}},
    {"record", 35, "si", {0, 0}},
    {"remote-plotter", 36, "si", {0, 0}},
    {"sample-period", 37, "s", {0, 0}},
    {"sample-rate", 38, "s", {0, 0}},
    {"script-language", 39, "s", {0, 0}},
    {"signal-handled", 40, "si", {0, 0}},
    {"solver-tolerance", 43, "sd", {0, 0}},
    {"speed", 41, "sp", {0, 0}},
    {"static-stiffness", 42, "sp.", {0, 0}},
    {"test", 44, "sp", {0, 0}},
    {"time", 45, "s", {0, 0}},
    {"time-sample", 46, "s", {0, 0}},
    {"type", 47, "sp", {0, 0}},
    {"value", 48, "spi", {0, 0}},
    {"value-for-message", 49, "ssi", {0, 0}},
    {"vector-limit", 50, "spi", {0, 0}},
    {"volume", 51, "sp", {0, 0}},
};

namespace {

// These values must agree with the id column of kInfoKeywords, since row->id goes straight into
// the switches of get and set. A mismatch would compile and silently run the case of another
// keyword.
enum InfoId : int {
    kDecoded = 0, kLocation = 1, kLocNorm = 2, kAdmittance = 3, kAutoNormalise = 4, kBoxMax = 5, kBoxMin = 6,
    kCctQuarpel = 7, kCctOvrel = 8, kClip = 9, kCompliance = 10, kConnection = 11, kElementNode = 12,
    kNumDimensions = 13, kForce = 14, kIndicesRange = 15, kMass = 16, kMaxSample = 17, kMessageLevel = 18,
    kMessageName = 19, kModalNorm = 20, kModalSpeedComponent = 21, kModalSpeedNorm = 22, kModeFrequency = 23,
    kModeLoss = 24, kModeShape = 25, kNumElements = 26, kNumModes = 27, kNumNodes = 28, kNumOutputs = 29,
    kNumPoints = 30, kPhysical = 31, kProgressInterface = 32, kProgressState = 33, kPosition = 34, kRecord = 35,
    kRemotePlotter = 36, kSamplePeriod = 37, kSampleRate = 38, kScriptLanguage = 39, kSignalHandled = 40,
    kSpeed = 41, kStaticStiffness = 42, kSolverTolerance = 43, kTest = 44, kTime = 45, kTimeSample = 46,
    kType = 47, kValue = 48, kValueForMessage = 49, kVectorLimit = 50, kVolume = 51, kOutputRest = 52,
};

// Process-wide display settings kept for the plot and progress services.
std::atomic<bool> g_remotePlotter{false};

// Held as an int, the same form that physicalParameter answers, so the mass and physical keywords
// call getPhysical alike.
constexpr int kPhysicalMass = kPhysMass;

// The parameter of a name; -1 for a word that names none.
int physicalParameter(const char* name)
{
    // The unknown marker is turned into -1 so that callers need to test only the sign before they
    // pass the number on to getPhysical or setPhysical.
    const PhysicalParameter p = Physical::lookup(name);
    return p == kPhysUnknown ? -1 : int(p);
}

// The record's slots by argument number (parentheses take no slot), with
// their letters.
struct Args {
    // Borrowed, not copied: slot reads the caller's values in place, so the record must outlive
    // this object. The letters, by contrast, are a copy made at construction and do not follow a
    // later change of the format.
    _Pherin_Arguments* rec;
    std::string letters;

    explicit Args(_Pherin_Arguments* r) : rec(r)
    {
        // A null record or format leaves letters empty, so count is 0 and the helpers that check
        // the count report an error before they touch rec. With the format "sp(ii)" the letters
        // are "spii", and argument 3 is the second i.
        if (r != nullptr && r->format != nullptr)
            for (const char* p = r->format; *p != '\0'; ++p)
                if (*p != '(' && *p != ')')
                    letters += *p;
    }
    int count() const { return static_cast<int>(letters.size()); }
    // Unchecked access: i must be below count(), which also guarantees that rec is not null. The
    // letter function below may be asked about any non-negative index and answers '\0' past the
    // end.
    _Pherin_Value& slot(int i) const { return rec->data[i]; }
    char letter(int i) const { return i < count() ? letters[static_cast<std::size_t>(i)] : '\0'; }
};

// Carries one answer, either a number (kind 'd') or a text (kind 's'). The defaults matter: a case
// of get that returns early leaves them as they are, so its answer is the number 0. Only
// message-name, progress-bar-interface and type switch the kind to 's'.
struct InfoResult {
    char kind = 'd';
    double number = 0.0;
    std::string text;
};

// Runs one get or one set for one context. The argument helpers report a bad argument through the
// context's ErrorManager and then answer null or ok = false, so a case simply returns when it sees
// that. Success or failure is not returned from get or set: the caller reads the latched error
// afterwards, and must have cleared it before.
class InfoCall {
public:
    InfoCall(Context* ctx, const Args& args) : ctx_(ctx), errors_(ctx->errors()), args_(args) {}

    // ---- argument helpers

    // Argument i as a live handle: 80 for none, 133 for a dead one.
    Root* handle(int i)
    {
        // Both 'p' and 'x' arguments are read from the pointer member of the slot. The letter is
        // tested first because the slot is a shared value, and reading the pointer of a number
        // would give a meaningless address.
        if (i >= args_.count() || (args_.letter(i) != 'p' && args_.letter(i) != 'x')) {
            errors_.error(kErrInvalidArgumentType, 0, nullptr);
            return nullptr;
        }
        Root* r = static_cast<Root*>(args_.slot(i)._ptr);
        if (r == nullptr) {
            errors_.error(kErrInvalidArgumentType, 0, nullptr);
            return nullptr;
        }
        // This must come before any dynamic_cast on the pointer. The cast reads the object itself,
        // and a dead handle may point at freed memory, whereas the registry is asked only about
        // the address.
        if (!ctx_->registry().reaches(r)) {
            errors_.error(kErrDeadHandle, 0, nullptr);
            return nullptr;
        }
        return r;
    }

    // Argument i converted to a number against 'd' or 'i'. A missing
    // argument is error 132 (ok = false); one that cannot be converted is
    // reported and taken as 0.
    double number(int i, char want, bool& ok)
    {
        // ok is only ever lowered here, never raised, so a caller sets it to true once and may
        // test it after several calls in a row.
        if (i >= args_.count()) {
            errors_.error(kErrWrongArgumentCount, 0, nullptr);
            ok = false;
            return 0.0;
        }
        const _Pherin_Value& v = args_.slot(i);
        // The argument's own letter selects the member to read, and want matters only for cutting
        // a real number to an integer. An 'i' argument is accepted where 'd' is wanted, so a clip
        // level or sample rate may be given as an integer.
        switch (args_.letter(i)) {
        case 'd': return want == 'i' ? truncateToInt(v._double) : v._double;
        case 'f': return want == 'i' ? truncateToInt(static_cast<double>(v._float)) : static_cast<double>(v._float);
        case 'i': return static_cast<double>(v._int);
        default:
            // Code -1 prints just this detail, without a fixed text, and latches -1. ok keeps its
            // value, so the case goes on with 0 and the latched error is what tells the caller
            // about the bad argument.
            errors_.error(-1, "invalid cast from '%c' to '%c', please check your arguments\n", args_.letter(i), want);
            return 0.0;
        }
    }

    const char* string(int i)
    {
        if (i >= args_.count()) {
            errors_.error(kErrWrongArgumentCount, 0, nullptr);
            return nullptr;
        }
        if (args_.letter(i) != 's') {
            errors_.error(kErrInvalidArgumentType, 0, nullptr);
            return nullptr;
        }
        // May be null when the slot itself holds a null string. That is not reported here, so
        // callers test the result before using it.
        return args_.slot(i)._string;
    }

    // Index check against [0, n): reports code and answers false outside.
    bool inRange(double index, unsigned n, int code)
    {
        // The comparison is made on the double, before the caller casts it to unsigned, because
        // casting a negative or too large double is undefined. With n = 8, indices 0 to 7 pass and
        // -1 and 8 are reported. With n = 0 every index is refused.
        if (index >= 0.0 && index < static_cast<double>(n))
            return true;
        errors_.error(code, 0, nullptr);
        return false;
    }

    // A null pointer passes through without a second report, since handle has already latched the
    // precise reason (80 or 133). This lets callers write as<T>(handle(i)) and test once. Classes
    // derived from T are accepted too.
    template <class T> T* as(Root* r)
    {
        if (r == nullptr)
            return nullptr;
        T* t = dynamic_cast<T*>(r);
        if (t == nullptr)
            errors_.error(kErrInvalidArgumentType, 0, nullptr);
        return t;
    }

    // The name a controller receives messages under (empty when none).
    std::string messageName(const Controller* c) const
    {
        PherinManager& reg = ctx_->registry();
        // The registry is searched from name to controller, so each name is looked up again and
        // its controller compared by address. If several names lead to the same controller, the
        // first one in registry order is the answer.
        for (int k = 0; k < reg.getNumNamedControllers(); ++k) {
            const char* n = reg.getNthNamedControllersName(static_cast<unsigned>(k));
            if (n != nullptr && reg.getControllerWithName(n) == c)
                return n;
        }
        return {};
    }

    // The speed at the access is the sum over the modes of modal speed times location weight:
    // speeds (2, 1) with weights (0.5, 3) give 1 + 3 = 4. A missing object, location or vector, or
    // vectors of different size, give 0 without an error.
    static double accessSpeed(Access* a)
    {
        Object* o = a->getObject();
        Controller* loc = a->getLocationController();
        Vector* speed = o != nullptr ? o->getSpeed() : nullptr;
        Vector* w = loc != nullptr ? loc->getValue() : nullptr;
        if (speed == nullptr || w == nullptr || speed->size() != w->size())
            return 0.0;
        return speed->dot(w);
    }

    // ---- get

    void get(int id, InfoResult& out)
    {
        switch (id) {
        case kAdmittance:
        case kCompliance:
        case kStaticStiffness: {
            Root* r = handle(1);
            if (r == nullptr)
                return;
            // A connection is accepted for admittance only, and answers with the solver's value.
            // For compliance and static stiffness it goes on to the access cast below and is
            // reported as a wrong argument type.
            if (auto* c = dynamic_cast<Connection*>(r); c != nullptr && id == kAdmittance) {
                out.number = c->getSolverAdmittance();
                return;
            }
            Access* a = as<Access>(r);
            if (a == nullptr)
                return;
            // With a single access the value is computed between the access and itself. A third
            // argument replaces the second point and must be a live access as well. The dot in the
            // signatures of these three keywords is what lets both argument counts through.
            const Access* other = a;
            if (args_.count() > 2) {
                other = as<Access>(handle(2));
                if (other == nullptr)
                    return;
            }
            out.number = id == kAdmittance    ? a->computeAdmittance(other)
                         : id == kCompliance ? a->computeCompliance(other)
                                             : a->computeStaticStiffness(other);
            return;
        }
        case kAutoNormalise: out.number = audioSettings().autoNormalise.load() ? 1.0 : 0.0; return;
        case kBoxMax:
        case kBoxMin:
        case kElementNode:
        case kNumElements:
        case kNumNodes: {
            Root* r = handle(1);
            if (r == nullptr)
                return;
            // The bounding box and the number of nodes may be asked of a mesh or of a
            // finite-element object, whose mesh is then used. The number of elements and
            // element-node need the mesh itself. A wrong type and an invalid mesh end in the same
            // error 83 below.
            const Mesh* mesh = dynamic_cast<const Mesh*>(r);
            if (mesh == nullptr && id != kNumElements && id != kElementNode)
                if (auto* fe = dynamic_cast<const ContinuousMediaMechanicsObject*>(r))
                    mesh = fe->getMesh();
            if (mesh == nullptr || !mesh->isValid()) {
                errors_.error(kErrInfoField, "invalid type of arguments for get-info (%s)", args_.slot(0)._string);
                return;
            }
            if (id == kNumNodes) {
                out.number = mesh->getNumNodes();
                return;
            }
            if (id == kNumElements) {
                out.number = mesh->getNumElements();
                return;
            }
            bool ok = true;
            if (id == kElementNode) {
                const double e = number(2, 'i', ok), k = ok ? number(3, 'i', ok) : 0.0;
                if (!ok)
                    return;
                // Elements and their nodes count from 1 in this keyword, unlike modes, points and
                // axes, which count from 0. The test is written as a negated range so that a NaN
                // is refused too, before the cast to int.
                if (!(e >= 1.0 && e <= mesh->getNumElements())) {
                    errors_.error(kErrElementNotInMesh, 0, nullptr);
                    return;
                }
                const Element* el = mesh->element(int(e) - 1);
                if (el == nullptr || !(k >= 1.0 && k <= el->storedNodes())) {
                    errors_.error(kErrNodeIndex, 0, nullptr);
                    return;
                }
                // Stored indices count from 0 and are shifted back for the answer. Asking for
                // element 1, node 3 reads indices[2] of element(0), and a stored 7 is answered as
                // 8.
                out.number = el->indices[int(k) - 1] + 1;
                return;
            }
            const double axis = number(2, 'i', ok);
            if (!ok)
                return;
            const Nodes* nodes = mesh->getNodes();
            // The axis counts from 0, so a mesh in three dimensions accepts 0, 1 and 2. Both
            // corners are computed in one pass below, and the keyword picks which one is read.
            if (!(axis >= 0.0 && axis < nodes->dimension())) {
                errors_.error(kErrInvalidDimension, 0, nullptr);
                return;
            }
            DoubleVector lo, hi;
            nodes->findMinMax(lo, hi);
            out.number = (id == kBoxMax ? hi : lo).element(int(axis));
            return;
        }
        // These names are in the table, so the lookup finds them, but they have no value to read
        // and answer error 117. The script language can still be changed through set.
        case kCctOvrel:
        case kCctQuarpel:
        case kIndicesRange:
        case kScriptLanguage: errors_.error(kErrUnknownInfoSelector, 0, nullptr); return;
        case kClip: out.number = ctx_->outputs().getClip(); return;
        case kConnection: {
            // The signature of this keyword ends in dots, so getInfo does not count its arguments
            // and the count has to be checked here.
            if (args_.count() < 3) {
                errors_.error(-1, "not enough arguments for get-info (connection)\n");
                return;
            }
            auto* c = as<Connection>(handle(1));
            // The selector is read only when the handle was a connection, so a bad handle is
            // reported once and not followed by a second error about the string.
            const char* sel = c != nullptr ? string(2) : nullptr;
            if (sel == nullptr)
                return;
            // The position of a name in this array is the state number passed to getState, so the
            // order is part of the meaning: "force-horizontal" asks for state 2.
            static const char* const kStates[] = {"force-vertical", "speed-vertical", "force-horizontal",
                                                  "speed-horizontal"};
            for (unsigned k = 0; k < 4; ++k)
                if (std::strcmp(sel, kStates[k]) == 0) {
                    out.number = c->getState(k);
                    return;
                }
            // Relative position and speed are computed on request instead of being read from a
            // state. A selector that matches none of the six names leaves the answer at 0 with no
            // error.
            if (std::strcmp(sel, "relative-position") == 0)
                out.number = c->computeRelativePosition();
            else if (std::strcmp(sel, "relative-speed") == 0)
                out.number = c->computeRelativeSpeed();
            return;
        }
        case kDecoded:
        case kLocation: {
            auto* a = as<Access>(handle(1));
            if (a == nullptr)
                return;
            bool ok = true;
            const double i = number(2, 'i', ok);
            // The index is checked against the mode count of the object. An access without an
            // object counts as having no modes, so every index gives error 126.
            const unsigned modes = a->getObject() != nullptr ? a->getObject()->getNumModes() : 0;
            if (!ok || !inRange(i, modes, kErrModeNumber))
                return;
            if (id == kDecoded) {
                out.number = a->getDecoded(static_cast<unsigned>(i));
            } else {
                Controller* loc = a->getLocationController();
                Vector* w = loc != nullptr ? loc->getValue() : nullptr;
                // The location vector can be missing or shorter than the mode count, so its own
                // size is checked again. A valid mode without a weight reads as 0.
                out.number = (w != nullptr && i < w->size()) ? w->element(static_cast<int>(i)) : 0.0;
            }
            return;
        }
        case kForce:
            if (auto* c = as<Connection>(handle(1)))
                out.number = c->getForce();
            return;
        case kLocNorm:
            if (auto* a = as<Access>(handle(1))) {
                Controller* loc = a->getLocationController();
                out.number = (loc != nullptr && loc->getValue() != nullptr) ? loc->getValue()->norm() : 0.0;
            }
            return;
        case kMass:
            if (auto* o = as<Object>(handle(1)))
                out.number = o->getPhysical(kPhysicalMass);
            return;
        case kMaxSample: out.number = ctx_->outputs().getMaxAbsSample(); return;
        case kMessageLevel: out.number = ctx_->messages().getLevel(); return;
        case kMessageName:
            if (auto* c = as<Controller>(handle(1))) {
                out.kind = 's';
                out.text = messageName(c);
            }
            return;
        case kModalNorm:
            if (auto* o = as<Object>(handle(1))) {
                Controller* n = o->getNormalizationController();
                // The first component of the normalization controller is the factor, and the
                // answer is its inverse: a factor of 4 gives 0.25. Without a controller, or with
                // one of dimension 0, the factor is taken as 1.
                const double f = (n != nullptr && n->getDimension() > 0) ? n->component(0) : 1.0;
                out.number = 1.0 / f;
            }
            return;
        case kModalSpeedComponent: {
            auto* o = as<Object>(handle(1));
            if (o == nullptr)
                return;
            bool ok = true;
            const double i = number(2, 'i', ok);
            if (!ok || !inRange(i, o->getNumModes(), kErrModeNumber))
                return;
            Vector* v = o->getSpeed();
            // The mode number was checked against the object, not against the vector, so the size
            // is compared once more before the element is read.
            out.number = (v != nullptr && i < v->size()) ? v->element(static_cast<int>(i)) : 0.0;
            return;
        }
        case kModalSpeedNorm:
            if (auto* o = as<Object>(handle(1))) {
                Vector* v = o->getSpeed();
                out.number = v != nullptr ? v->norm() : 0.0;
            }
            return;
        case kModeFrequency:
        case kModeLoss:
        case kModeShape: {
            // Frequencies, losses and shapes need a ModalObject. Any other object is reported with
            // error 80, although it may have modes and answer num-modes.
            auto* o = as<ModalObject>(handle(1));
            if (o == nullptr)
                return;
            bool ok = true;
            const double mode = number(2, 'i', ok);
            if (!ok || !inRange(mode, o->getNumModes(), kErrModeNumber))
                return;
            const auto m = static_cast<unsigned>(mode);
            if (id == kModeShape) {
                // The point is read only after the mode has passed its check, so at most one index
                // error is latched. Both numbers count from 0, with error 126 for the mode and 127
                // for the point.
                const double point = number(3, 'i', ok);
                if (!ok || !inRange(point, o->getNumPoints(), kErrPointNumber))
                    return;
                out.number = o->getModeShape(m, static_cast<unsigned>(point));
            } else {
                out.number = id == kModeFrequency ? o->getFrequency(m) : o->getLoss(m);
            }
            return;
        }
        case kNumDimensions:
            if (auto* c = as<Controller>(handle(1)))
                out.number = c->getDimension();
            return;
        case kNumModes:
            if (auto* o = as<Object>(handle(1)))
                out.number = o->getNumModes();
            return;
        case kNumOutputs: out.number = ctx_->outputs().getNum(); return;
        case kNumPoints: {
            Root* r = handle(1);
            if (r == nullptr)
                return;
            // The plain cast is used instead of as, so that a wrong type is reported as error 83
            // with the keyword in its detail and not as the general error 80.
            if (auto* o = dynamic_cast<Object*>(r))
                out.number = o->getNumPoints();
            else
                errors_.error(kErrInfoField, "invalid type of arguments for get-info (%s)", args_.slot(0)._string);
            return;
        }
        case kPhysical: {
            const char* name = string(1);
            // The parameter name comes before the handle in this keyword. Without a name the
            // handle is not examined at all.
            auto* o = name != nullptr ? as<Object>(handle(2)) : nullptr;
            if (o == nullptr)
                return;
            const int p = physicalParameter(name);
            if (p < 0) {
                errors_.error(kErrInvalidArguments, "unknown physical parameter '%s'", name);
                return;
            }
            out.number = o->getPhysical(p);
            return;
        }
        case kPosition: {
            Root* r = handle(1);
            if (r == nullptr)
                return;
            // An access answers with its own position, a connection with the relative position of
            // its two sides. The last cast goes through as, so a handle that is neither is
            // reported.
            if (auto* a = dynamic_cast<Access*>(r))
                out.number = a->getPosition();
            else if (auto* c = as<Connection>(r))
                out.number = c->computeRelativePosition();
            return;
        }
        case kProgressInterface:
            out.kind = 's';
            // Here lookup turns the interface number into its name. Set uses the overload that
            // goes the other way.
            out.text = ProgressBarManager::lookup(ctx_->progress().getInterface());
            return;
        case kProgressState: out.number = ctx_->progress().is_enabled() ? 1.0 : 0.0; return;
        case kRecord: out.number = ctx_->script().recordingEnabled() ? 1.0 : 0.0; return;
        case kOutputRest: {
            bool ok = true;
            // The signature has a dot, so getInfo does not count the arguments. A missing channel
            // is caught by number, which reports error 132.
            const double channel = number(1, 'i', ok);
            if (ok) out.number = double(outputChannelRests(ctx_, int(channel)));
            return;
        }
        case kRemotePlotter: out.number = g_remotePlotter.load() ? 1.0 : 0.0; return;
        case kSamplePeriod: out.number = ctx_->time().getSamplePeriod(); return;
        case kSampleRate: out.number = ctx_->time().getSampleRate(); return;
        case kSignalHandled: out.number = ctx_->synthesis().getSignalPolicy() ? 1.0 : 0.0; return;
        case kSolverTolerance: out.number = ctx_->connections().getTolerance(); return;
        case kSpeed: {
            Root* r = handle(1);
            if (r == nullptr)
                return;
            if (auto* a = dynamic_cast<Access*>(r))
                out.number = accessSpeed(a);
            else if (auto* c = as<Connection>(r))
                out.number = c->computeRelativeSpeed();
            return;
        }
        case kTest:
            if (auto* c = as<Connection>(handle(1)))
                out.number = c->getSolverValue();
            return;
        case kTime: out.number = ctx_->time().getTime(); return;
        case kTimeSample: out.number = double(ctx_->time().getStep()); return;
        case kType:
            if (Root* r = handle(1)) {
                out.kind = 's';
                out.text = r->getClassName();
            }
            return;
        case kValue: {
            auto* c = as<Controller>(handle(1));
            if (c == nullptr)
                return;
            bool ok = true;
            const double i = number(2, 'i', ok);
            if (ok && inRange(i, c->getDimension(), kErrBadControllerDimension))
                out.number = c->component(static_cast<unsigned>(i));
            return;
        }
        case kValueForMessage: {
            Controller* c = namedController(1);
            if (c == nullptr)
                return;
            bool ok = true;
            const double i = number(2, 'i', ok);
            if (ok && inRange(i, c->getDimension(), kErrBadControllerDimension))
                out.number = c->component(static_cast<unsigned>(i));
            return;
        }
        case kVectorLimit: {
            Root* r = handle(1);
            // handle has already reported a null or dead pointer, and casting null gives null
            // again, so this case needs no early return. A live handle that is not a controller,
            // or a controller without a vector, answers 0. A vector of size 10 limited to 4
            // answers 4, and 10 when no limit was set.
            auto* c = dynamic_cast<Controller*>(r);
            const Vector* v = c != nullptr ? c->getValue() : nullptr;
            // The limit set on the vector, else its whole length.
            out.number = v == nullptr ? 0.0 : (v->hintFlags & 2u) ? v->leadingLength : v->size();
            return;
        }
        case kVolume:
            // Only a mesh has a volume here: a finite-element object is not replaced by its mesh,
            // and any other live handle leaves the answer at 0 without an error.
            if (auto* mesh = dynamic_cast<const Mesh*>(handle(1)))
                out.number = mesh->computeVolume();
            return;
        default: errors_.error(kErrUnknownInfoSelector, 0, nullptr); return;
        }
    }

    Controller* namedController(int i)
    {
        // A missing argument, a wrong letter and a null string share error 79. The order matters,
        // since the slot may be read only after the count and the letter have been checked. An
        // unknown name latches -1 instead.
        if (i >= args_.count() || args_.letter(i) != 's' || args_.slot(i)._string == nullptr) {
            errors_.error(kErrInvalidArguments, 0, nullptr);
            return nullptr;
        }
        const char* name = args_.slot(i)._string;
        Controller* c = ctx_->registry().getControllerWithName(name);
        if (c == nullptr)
            errors_.error(-1, "Could not find controller with message '%s'\n", name);
        return c;
    }

    // ---- set

    void set(int id, const char* keyword)
    {
        // Set does not compare its arguments with the table's signature. Each case relies on
        // handle, number and string to report what is missing, and extra arguments are ignored.
        // Each case reads its arguments before it changes anything, so a missing one leaves the
        // model as it was; keep that order in new cases.
        bool ok = true;
        switch (id) {
        case kAutoNormalise: {
            const double v = number(1, 'i', ok);
            if (ok)
                audioSettings().autoNormalise.store(v != 0.0);
            return;
        }
        case kClip: {
            const double v = number(1, 'd', ok);
            if (ok)
                ctx_->outputs().setClip(v);
            return;
        }
        case kMessageLevel: {
            const double v = number(1, 'i', ok);
            if (ok)
                ctx_->messages().setLevel(static_cast<int>(v));
            return;
        }
        case kModeFrequency:
        case kModeLoss:
        case kModeShape: {
            auto* o = as<ModalObject>(handle(1));
            if (o == nullptr)
                return;
            const double mode = number(2, 'i', ok);
            if (!ok || !inRange(mode, o->getNumModes(), kErrModeNumber))
                return;
            const auto m = static_cast<unsigned>(mode);
            if (id == kModeShape) {
                const double point = number(3, 'i', ok);
                if (!ok || !inRange(point, o->getNumPoints(), kErrPointNumber))
                    return;
                // The value is the fifth argument of mode-shape, after the mode and the point, but
                // the fourth of mode-frequency and mode-loss, which have no point and read it
                // below.
                const double v = number(4, 'd', ok);
                if (ok)
                    o->setModeShape(m, static_cast<unsigned>(point), v);
                return;
            }
            const double v = number(3, 'd', ok);
            if (!ok)
                return;
            if (id == kModeFrequency)
                o->setFrequency(m, v);
            else
                o->setLoss(m, v);
            return;
        }
        case kNumModes: {
            auto* o = as<Object>(handle(1));
            if (o == nullptr)
                return;
            const double n = number(2, 'i', ok);
            if (!ok)
                return;
            // Refused before the cast, because converting a negative double to unsigned is
            // undefined. Zero is passed on to compute.
            if (n < 0.0) {
                errors_.error(kErrInvalidArguments, "invalid number of modes %g", n);
                return;
            }
            o->compute(static_cast<unsigned>(n));
            return;
        }
        case kPhysical: {
            const char* name = string(1);
            auto* o = name != nullptr ? as<Object>(handle(2)) : nullptr;
            if (o == nullptr)
                return;
            const double v = number(3, 'd', ok);
            if (!ok)
                return;
            // The name is resolved last but still before setPhysical, so an unknown parameter
            // gives error 79 and leaves the object unchanged.
            const int p = physicalParameter(name);
            if (p < 0) {
                errors_.error(kErrInvalidArguments, "unknown physical parameter '%s'", name);
                return;
            }
            o->setPhysical(p, v);
            return;
        }
        case kPosition: {
            Root* r = handle(1);
            if (r == nullptr)
                return;
            // Unlike get, set takes only an access: the relative position of a connection is a
            // computed value and cannot be assigned.
            auto* a = dynamic_cast<Access*>(r);
            if (a == nullptr) {
                errors_.error(kErrInvalidArgumentType, "expected an access");
                return;
            }
            const double v = number(2, 'd', ok);
            if (!ok)
                return;
            a->setPosition(v);
            // Every connection that involves the moved access is reset, once the new position is
            // in place. Connections between other accesses keep their state, and null entries in
            // the registry's list are skipped.
            for (Connection* c : ctx_->registry().connections())
                if (c != nullptr && c->isAccessInvolved(a))
                    c->reset();
            return;
        }
        case kProgressInterface: {
            const char* name = string(1);
            if (name == nullptr)
                return;
            const int which = ProgressBarManager::lookup(name);
            // Four is the answer of lookup that is treated as an unknown name. It is reported and
            // not passed to setInterface, so the current interface stays.
            if (which == 4)
                errors_.error(-1, "unknown interface %s", name);
            else
                ctx_->progress().setInterface(which);
            return;
        }
        case kProgressState: {
            const double v = number(1, 'i', ok);
            if (!ok)
                return;
            if (v != 0.0)
                ctx_->progress().enable();
            else
                ctx_->progress().disable();
            return;
        }
        case kRecord: {
            const double v = number(1, 'i', ok);
            if (!ok)
                return;
            if (v != 0.0)
                ctx_->script().enableRecording();
            else
                ctx_->script().disableRecording();
            return;
        }
        case kOutputRest: {
            // A voice of a split model at rest or awake again (no recording:
            // it is the state of a run, not part of the model).
            const double channel = number(1, 'i', ok);
            // Both numbers are read before ok is tested. Since number never sets ok back to true,
            // a missing channel still stops the call even when the second argument is fine.
            const double v = number(2, 'i', ok);
            if (!ok)
                return;
            if (restOutputChannel(ctx_, int(channel), v != 0.0) != 0)
                errors_.error(-1, "output %d has no group of its own to rest", int(channel));
            return;
        }
        case kRemotePlotter: {
            const double v = number(1, 'i', ok);
            if (ok) {
                // The value goes to two places. The process-wide flag is what get answers, for
                // whichever context asks, while the plot service is told only for this context.
                // After two contexts set different values, get gives the later one in both.
                g_remotePlotter.store(v != 0.0);
                ctx_->plots().setRemoteness(v != 0.0);
            }
            return;
        }
        case kSampleRate: {
            const double v = number(1, 'd', ok);
            if (!ok)
                return;
            // The bounds themselves are allowed. Written as a negated range, the test also refuses
            // a NaN, which would pass a check made of two "outside" comparisons.
            if (!(v >= kMinSampleRate && v <= kMaxSampleRate)) {
                errors_.error(kErrInvalidArguments, "invalid sample rate %g", v);
                return;
            }
            ctx_->time().setSampleRate(v, true);
            return;
        }
        case kScriptLanguage: {
            const char* name = string(1);
            if (name == nullptr)
                return;
            const Pherin::ScriptManager::Language language = Pherin::ScriptManager::lookup(name);
            if (language == Pherin::ScriptManager::Unknown) {
                errors_.error(-1, "unknown language %s", name);
                return;
            }
            // The language is set on the current context, which need not be the one passed to the
            // call. The passed context is used only when none is current.
            Pherin::Context* target = Pherin::getCurrentContext();
            (target != nullptr ? target : ctx_)->script().setLanguage(language);
            return;
        }
        case kSignalHandled: {
            const double v = number(1, 'i', ok);
            if (ok)
                ctx_->synthesis().setSignalPolicy(v != 0.0);
            return;
        }
        case kSolverTolerance: {
            const double v = number(1, 'd', ok);
            if (ok)
                ctx_->connections().setTolerance(v);
            return;
        }
        case kValue:
        case kValueForMessage: {
            // The two keywords differ just in how the controller is found, by handle or by message
            // name, and in the error for a bad index: 85 for value and 11 for value-for-message.
            // Get uses 11 for both.
            Controller* c = id == kValue ? as<Controller>(handle(1)) : namedControllerForSet(1);
            if (c == nullptr)
                return;
            const double i = number(2, 'i', ok);
            if (!ok)
                return;
            const int code = id == kValue ? kErrInvalidDimension : kErrBadControllerDimension;
            if (!inRange(i, c->getDimension(), code))
                return;
            const double v = number(3, 'd', ok);
            // The change goes through the controller's changeBreakpoint and not straight into its
            // value vector, so keep this path when adding other ways to set a component.
            if (ok)
                c->changeBreakpoint(static_cast<unsigned>(i), v);
            return;
        }
        case kVectorLimit: {
            auto* c = as<Controller>(handle(1));
            if (c == nullptr || c->getValue() == nullptr)
                return;
            const double n = number(2, 'i', ok);
            if (!ok)
                return;
            // The limit runs from 1 to the full size, both included. The check keeps leadingLength
            // from exceeding the vector, whose leading components the products read.
            if (n < 1.0 || n > c->getValue()->size()) {
                errors_.error(kErrInvalidDimension, 0, nullptr);
                return;
            }
            // Products read only the leading n components; the dimension
            // stays (a decoded access checks it).
            c->getValue()->hintFlags |= 2u;
            // Flag and length belong together: get looks at leadingLength only when bit 2 of
            // hintFlags is set. The flag is added with an or, so other hints survive. No keyword
            // clears it, but setting the limit to the full size makes all components count again.
            c->getValue()->leadingLength = static_cast<int>(n);
            return;
        }
        // Reached by names that the table knows but that cannot be set, such as mass or type. A
        // name missing from the table is refused earlier, in pherin_set_info.
        default: errors_.error(-1, "keyword not implemented yet %s", keyword); return;
        }
    }

    // Does the same checks and gives the same errors as namedController, which serves get. A
    // change to one of them should be made in both.
    Controller* namedControllerForSet(int i)
    {
        if (i >= args_.count() || args_.letter(i) != 's' || args_.slot(i)._string == nullptr) {
            errors_.error(kErrInvalidArguments, 0, nullptr);
            return nullptr;
        }
        const char* name = args_.slot(i)._string;
        Controller* c = ctx_->registry().getControllerWithName(name);
        if (c == nullptr)
            errors_.error(-1, "Could not find controller with message '%s'\n", name);
        return c;
    }

private:
    Context* ctx_;
    ErrorManager& errors_;
    // A reference, so the Args object must outlive the call. Both users declare it as a local just
    // before the InfoCall.
    const Args& args_;
};

// Get and set share this one table, so finding a row says only that the name exists. Whether it
// can be read or written is decided by the switch of each. The count must match the table's size.
const Pherin_Symbol* lookup(const char* name)
{
    return pherin_get_symbol(kInfoKeywords, 53, name, true);
}

// Shared by every get form: answers the last error.
int getInfo(Context* ctx, _Pherin_Arguments* rec, InfoResult& out)
{
    ErrorManager& errors = ctx->errors();
    // The error latch decides the outcome at the end of this function. An error left over from an
    // earlier call would wipe a good answer, so it has to be cleared first.
    errors.clearLastError();
    out = InfoResult{};
    // The format must begin with 's' itself, since data[0] is read as a string right after this. A
    // format that opens with a parenthesis is refused as well.
    if (rec == nullptr || rec->format == nullptr || rec->format[0] != 's')
        return errors.error(-1, "expecting a string as first argument\n");
    const Pherin_Symbol* row = lookup(rec->data[0]._string);
    if (row == nullptr)
        return errors.error(-1, "unknown keyword for info\n");
    // A controller's dimension is asked of handles that may have gone: a dead
    // one is the wrong kind of argument here.
    if (row->id == kNumDimensions && Args(rec).letter(1) == 'p' && rec->data[1]._ptr != nullptr
        && !ctx->registry().reaches(static_cast<Root*>(rec->data[1]._ptr)))
        return errors.error(kErrInvalidArgumentType, 0, nullptr);
    // Runs before Args is built, because Args copies the letters of the format and the cases trust
    // those letters to choose the member of each slot. The fallback to -1 makes sure that a failed
    // conversion never returns 0, which would look like success.
    if (pherin_coerce_values(ctx, rec->data, rec->format, row->signature, 0, 0, false) < 0)
        return errors.getLastError() != 0 ? errors.getLastError() : -1;
    const Args args(rec);
    if (std::strchr(row->signature, '.') == nullptr) {
        const int expected = static_cast<int>(std::strlen(row->signature));
        // Both counts include the keyword, and the message takes it off again: for "value" the
        // signature "spi" has length 3, so two letters "sp" would be reported as actual 1,
        // expected 2.
        if (args.count() != expected)
            return errors.error(-1, "wrong number of arguments (actual %i, expected %i) for get-info (%s)\n",
                                args.count() - 1, expected - 1, row->name);
    }
    InfoCall call(ctx, args);
    call.get(row->id, out);
    // A case may have stored an answer before or after reporting an error, so both forms are wiped
    // here. The kind is kept, and callers then deliver an empty text or the number 0.
    if (errors.getLastError() != 0) {
        out.number = 0.0;
        out.text.clear();
    }
    return errors.getLastError();
}

void copyText(const std::string& text, char* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return;
    // length is at least 1 here, so the subtraction cannot wrap, and one byte is kept for the
    // terminator. "Access" with a length of 4 is cut to "Acc". A null buffer or a length of 0 or
    // less writes nothing.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

} // namespace Pherin

using Pherin::Context;

// One buffer serves both kinds of answer, and kind tells the caller how to read it. A text is cut
// to length bytes with its terminator, while a number is written as a whole double whatever length
// says, so the buffer must hold at least one. Either output pointer may be null. With a null
// context neither is written.
PHERIN_EXTERN_C PHERIN_API int pherin_get_info(Pherin_Context* ctx, char* kind, double* result, int length,
                                               _Pherin_Arguments* args)
{
    if (ctx == nullptr)
        return -1;
    Pherin::InfoResult out;
    const int code = Pherin::guarded(ctx, [&] { return Pherin::getInfo(ctx, args, out); });
    if (kind != nullptr)
        *kind = out.kind;
    if (result != nullptr) {
        if (out.kind == 's')
            Pherin::copyText(out.text, reinterpret_cast<char*>(result), length);
        else
            std::memcpy(result, &out.number, sizeof out.number);
    }
    return code;
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_info_scalar_with_context(Pherin_Context* ctx, _Pherin_Arguments* args)
{
    if (ctx == nullptr)
        return 0.0;
    Pherin::InfoResult out;
    // Failures and keywords that answer with a text both give 0, which is also a valid value. A
    // caller who must tell them apart has to look at the context's last error, which stays 0 for a
    // text keyword that succeeded.
    if (Pherin::guarded(ctx, [&] { return Pherin::getInfo(ctx, args, out); }) != 0 || out.kind != 'd')
        return 0.0;
    return out.number;
}

PHERIN_EXTERN_C PHERIN_API double pherin_get_info_scalar(_Pherin_Arguments* args)
{
    return pherin_get_info_scalar_with_context(Pherin::getCurrentContext(), args);
}

// Builds a two-argument record itself, a keyword and a handle, which suits keywords such as type
// and message-name. Keywords that need a further index cannot be asked this way. It works on the
// current context and answers -1 when there is none.
PHERIN_EXTERN_C PHERIN_API int pherin_get_info_string(const char* keyword, Pherin_Root* handle, char* buffer,
                                                      int length)
{
    Context* ctx = Pherin::getCurrentContext();
    if (ctx == nullptr)
        return -1;
    _Pherin_Arguments* args = pherin_alloc_arguments("sp");
    if (args == nullptr)
        return -1;
    args->data[0]._string = const_cast<char*>(keyword);
    args->data[1]._ptr = handle;
    Pherin::InfoResult out;
    const int code = Pherin::guarded(ctx, [&] { return Pherin::getInfo(ctx, args, out); });
    // The record can go before the answer is delivered, because InfoResult owns its text.
    pherin_free_arguments(args);
    if (out.kind == 's') {
        Pherin::copyText(out.text, buffer, length);
    } else {
        char number[64];
        // Seventeen significant digits are enough to read the same double back, so 0.1 appears as
        // 0.10000000000000001. The longest such text has 24 characters and fits the array. After
        // an error the number is 0 and the buffer gets "0", unless the kind was already 's', which
        // gives an empty text.
        std::snprintf(number, sizeof number, "%.17g", out.number);
        Pherin::copyText(number, buffer, length);
    }
    return code;
}

// Changes one setting or model value. Unlike the get forms it neither converts the arguments nor
// counts them, and leaves both to the helpers of InfoCall. The result is 0 on success or the
// latched negative code.
PHERIN_EXTERN_C PHERIN_API int pherin_set_info(Pherin_Context* ctx, _Pherin_Arguments* rec)
{
    if (ctx == nullptr)
        return -1;
    Pherin::ErrorManager& errors = ctx->errors();
    errors.clearLastError();
    if (rec == nullptr || rec->format == nullptr || rec->format[0] != 's')
        return errors.error(-1, "expecting a string as first argument");
    const char* keyword = rec->data[0]._string;
    const Pherin::Pherin_Symbol* row = Pherin::lookup(keyword);
    if (row == nullptr)
        return errors.error(-1, "unknown keyword for set info '%s'", keyword != nullptr ? keyword : "(null)");
    return Pherin::guarded(ctx, [&] {
        // Taken before set runs and handed to recordCall afterwards, so the recorded call rests on
        // the arguments as they stood on entry.
        const Pherin::RecordSnapshot snapshot(ctx, rec);
        const Pherin::Args args(rec);
        Pherin::InfoCall call(ctx, args);
        call.set(row->id, row->name);
        // Two keywords stay out of the recording: record, which switches the recording itself, and
        // output-rest, which is the state of a run. Any other keyword that describes a passing
        // state and not the model would need to be added here.
        if (row->id != Pherin::kRecord && row->id != Pherin::kOutputRest)
            Pherin::recordCall(ctx, "pherin_set_info", nullptr, ctx, snapshot.get());
        // Read after recordCall, so an error latched while the call is being recorded is returned
        // too.
        return errors.getLastError();
    });
}
