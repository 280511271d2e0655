/*
 * Keeps the frequencies, losses and mode shape matrix of a modal object in step, whether they come
 * from a mode computer, a text file or another object. The matrix has a row per mode and a column
 * per point, and the mode count is bounded by it. Physical parameters are reached by their
 * position among the inputs of the mode computer, and losses through the third input of the
 * coefficient updater, so the order of those inputs is part of the contract. Pitch controllers and
 * access locations are tied in as further inputs, so that they follow changes of the modes.
 */
#include "objects/SimpleObject.h"

#include "connections/Access.h"
#include "controllers/ActionController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "objects/ModalControllers.h"
#include "objects/Vector.h"
#include "services/Files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sys/stat.h>

namespace Pherin {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Both loss numbers are tried only after physicalParameters_, so an object that lists 15 or 16
// itself and has a mode computer gets that input instead.
constexpr int kParamFreqLoss = 15;
constexpr int kParamConstLoss = 16;

// Bytes a file needs at least per mode and per point after the counts: two
// label-number pairs and a mode label per mode, one number per shape value.
constexpr long kMinBytesPerMode = 10;
// The shortest texts, separators included: "a 1 b 1 c " takes ten bytes for a mode and "0 " takes
// two for a shape value.
constexpr long kMinBytesPerValue = 2;

// Reads one white-space-delimited word, keeping at most its first 255
// characters (the rest of a longer word is passed over).
bool readWord(std::FILE* f, char (&word)[256])
{
    // The width 255 leaves one place in the array for the terminating zero.
    if (std::fscanf(f, " %255s", word) != 1) return false;
    // After a word of up to 255 characters this reads the delimiter at once and the loop does not
    // run. Of a 300-character word the last 45 are dropped here, as they would otherwise come back
    // as the next word.
    int c = std::fgetc(f);
    while (c != EOF && !std::isspace(c)) c = std::fgetc(f);
    if (c != EOF) std::ungetc(c, f);
    return true;
}

// A label and the number behind it.
bool readLabelled(std::FILE* f, char (&word)[256], double& value)
{
    // If the label fails, the number is not tried. On failure value may be left as it was, so
    // callers set it beforehand.
    return readWord(f, word) && std::fscanf(f, " %lf", &value) == 1;
}

// Bytes from the current position to the end (-1 when unknown).
long remainingBytes(std::FILE* f)
{
    struct stat st {};
    const long here = std::ftell(f);
    if (here < 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Not a plain file (a memory stream, say): measure by seeking.
        if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
        const long end = std::ftell(f);
        // Goes back to where reading stopped, since the caller continues from there.
        std::fseek(f, here, SEEK_SET);
        return end < here ? -1 : end - here;
    }
    // A position beyond the end gives a negative result, which the caller treats like an unknown
    // size.
    return long(st.st_size) - here;
}
} // namespace

SimpleObject::SimpleObject() : ModalObject()
{
    // The matrix has to exist before zero() runs, so that it is cleared with the rest. Without a
    // context neither step does anything.
    if (context_) modalMatrix_ = context_->newMatrix();
    zero();
}

SimpleObject::SimpleObject(Controller* constLoss, Controller* freqLoss) : ModalObject(constLoss, freqLoss)
{
    if (context_) modalMatrix_ = context_->newMatrix();
    zero();
}

// The delegated constructor leaves a complete empty object before the file is read. The result of
// initialize is not passed on, so a refused file shows only through the error manager.
SimpleObject::SimpleObject(std::FILE* file) : SimpleObject() { initialize(file); }

SimpleObject::SimpleObject(const SimpleObject& other)
    : ModalObject(other), modeCountController_(other.modeCountController_), modeComputer_(other.modeComputer_),
      physicalParameters_(other.physicalParameters_)
{
    // The destructor deletes modalMatrix_ unconditionally, so copy and source must not hold the
    // same matrix. The mode computer, by contrast, is copied as a pointer.
    modalMatrix_ = (context_ && other.modalMatrix_) ? context_->newMatrix(other.modalMatrix_) : nullptr;
}

SimpleObject::~SimpleObject()
{
    delete modalMatrix_;
    if (!sharesModalData) delete compiledAccess_;
}

void SimpleObject::zero()
{
    if (!context_) return;
    frequencies_->getValue()->zero();
    if (Controller* n = getNormalizationController()) n->changeBreakpoint(0u, 0.0);
    if (modalMatrix_) modalMatrix_->zero();
    losses_->getValue()->zero();
    for (Vector* v : {position_, speed_, positionLow_, speedLow_}) v->zero();
    ++stateWrites_;
    // These are let go, not deleted. The list physicalParameters_ stays filled, which is why
    // getPhysical and setPhysical test modeComputer_ as well as the lookup.
    modeCountController_ = nullptr;
    modeComputer_ = nullptr;
    amplitudes_ = nullptr;
    delete compiledAccess_;
    compiledAccess_ = nullptr;
}

void SimpleObject::update()
{
    if (modeComputer_) modeComputer_->immediateUpdate();
}

std::vector<Root*> SimpleObject::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = ModalObject::getDependents(all);
    for (Root* r : {static_cast<Root*>(modeCountController_), static_cast<Root*>(modeComputer_)}) {
        // The test is made afresh for each controller because the walks get the list by reference
        // and may have extended it.
        if (!r || std::find(all.begin(), all.end(), r) != all.end()) continue;
        std::vector<Root*> sub = r->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

unsigned SimpleObject::getNumModes() const
{
    // Taking the smaller count keeps a loop over the modes within both the matrix and the base
    // object's data: 8 rows with a base count of 5 give 5.
    return modalMatrix_ ? std::min(modalMatrix_->getRows(), ModalObject::getNumModes()) : 0;
}

double SimpleObject::first(const Controller* c)
{
    // A missing controller and one without components both read as 0.0, so callers cannot tell
    // them from a real zero.
    return (c && c->getDimension() > 0) ? c->component(0) : 0.0;
}

void SimpleObject::makeModeComputer(std::vector<Controller*>& inputs)
{
    if (!context_) return;
    for (Controller* c : inputs)
        if (!c) return;
    // Reached only when every input is present. With one null input no computer is made, and
    // update() then leaves the modes as they are unless an earlier computer is still set.
    modeComputer_ = new ActionController(0, inputs, &ModalObject::compute_modes, nullptr, this);
}

void SimpleObject::resizeModes(unsigned modes, unsigned points)
{
    frequencies_->resize(int(modes));
    losses_->resize(int(modes));
    modalMatrix_->resize(modes, points, true);
}

void SimpleObject::adjustCompiledAccess(const DoubleMatrix& m)
{
    if (!sharesModalData) delete compiledAccess_;
    compiledAccess_ = new DoubleMatrix(m);
}

// ---- physical parameters

double SimpleObject::getPhysical(int p)
{
    const auto it = std::find(physicalParameters_.begin(), physicalParameters_.end(), p);
    if (it != physicalParameters_.end() && modeComputer_) {
        // Input 0 of the mode computer belongs to no listed parameter, hence the shift by one.
        // With a list of {3, 7}, parameter 7 is at position 1 and is read from input 2.
        const std::size_t k = std::size_t(it - physicalParameters_.begin()) + 1;
        const auto& in = modeComputer_->getSubControllers();
        return k < in.size() ? first(in[k]) : 0.0;
    }
    if (p == kParamConstLoss || p == kParamFreqLoss) {
        // The conditional yields a temporary vector in either case, and the reference keeps it
        // alive to the end of the block. Frequencies and losses come first in this list, the
        // losses controller third.
        const auto& in = coefficientUpdater_ ? coefficientUpdater_->getSubControllers() : std::vector<Controller*>{};
        if (in.size() < 3) {
            if (context_) context_->errors().error(kErrInfoField);
            return 0.0;
        }
        const auto& loss = in[2]->getSubControllers();
        const std::size_t k = p == kParamConstLoss ? 0 : 1;
        return k < loss.size() ? first(loss[k]) : 0.0;
    }
    if (context_) context_->errors().error(kErrInfoField);
    return 0.0;
}

void SimpleObject::setPhysical(int p, double x)
{
    const auto it = std::find(physicalParameters_.begin(), physicalParameters_.end(), p);
    if (it != physicalParameters_.end() && modeComputer_) {
        const std::size_t k = std::size_t(it - physicalParameters_.begin()) + 1;
        const auto& in = modeComputer_->getSubControllers();
        if (k < in.size()) in[k]->changeBreakpoint(0u, x);
        return;
    }
    if (p == kParamConstLoss || p == kParamFreqLoss) {
        const std::size_t k = p == kParamConstLoss ? 0 : 1;
        if (lossesController_) {
            const auto& loss = lossesController_->getSubControllers();
            if (k < loss.size()) loss[k]->changeBreakpoint(0u, x);
            return;
        }
        // No losses controller exists yet, so one is made with the other loss at zero: setting
        // parameter 15 to 0.2 gives a constant loss of 0 and a frequency loss of 0.2. The constant
        // loss goes first, matching the index k used here and in getPhysical.
        auto* constLoss = new ConstantController(DoubleVector(k == 0 ? x : 0.0));
        auto* freqLoss = new ConstantController(DoubleVector(k == 1 ? x : 0.0));
        lossesController_ = new ActionController(0, constLoss, freqLoss, &ModalObject::compute_losses, nullptr, this);
        // Appended behind frequencies and losses, this becomes the third input, where getPhysical
        // looks for it.
        coefficientUpdater_->addSubController(lossesController_);
        adjustFieldDependents();
        return;
    }
    if (context_) context_->errors().error(kErrSetInfoField);
}

// ---- accesses and pitch

Controller* SimpleObject::makeAccessLocationController(std::vector<Controller*>& locations)
{
    Controller* loc = locations.empty() ? nullptr : locations[0];
    if (!loc) return nullptr;
    // With a compiled access matrix the location needs one component per row of it, otherwise one
    // per point.
    const unsigned need = compiledAccess_ ? compiledAccess_->getRows() : getNumPoints();
    if (loc->getDimension() != need) {
        if (context_) context_->errors().error(7);
        return nullptr;
    }
    // The location must stay the first input, as attachPitchController registers sub-controller 0
    // of a location controller as the location. The others are added so that the result depends on
    // them too; null ones are left out.
    std::vector<Controller*> inputs{loc};
    for (Controller* c : {amplitudes_, modeComputer_, pitchController_, lossesController_})
        if (c) inputs.push_back(c);
    for (Controller* c : modeParameters_) inputs.push_back(c);
    return new SimpleObjectLocationController(this, inputs);
}

void SimpleObject::attachPitchController(int parameter, Controller* c)
{
    if (!c || !context_) return;
    pitchController_ = new PitchController(this, parameter, c);
    if (modeComputer_) {
        modeComputer_->addSubController(pitchController_);
        context_->registry().registerController(modeComputer_);
    }
    // Starts at 1 because index 0 is not a usable access; getSpectralDensity refuses it as well.
    for (std::size_t i = 1; i < accesses_.size(); ++i) {
        Controller* loc = accesses_[i] ? accesses_[i]->getLocationController() : nullptr;
        if (!loc) continue;
        context_->registry().registerController(loc);
        if (!loc->getSubControllers().empty()) context_->registry().registerController(loc->getSubControllers()[0]);
    }
    // Done last, when the pitch controller is already in place.
    compute(getNumModes());
}

double SimpleObject::getSpectralDensity(int a, int b, double f) const
{
    if (a <= 0 || b <= 0 || std::size_t(a) >= accesses_.size() || std::size_t(b) >= accesses_.size()) return 0.0;
    const Access* A = accesses_[std::size_t(a)];
    const Access* B = accesses_[std::size_t(b)];
    if (!A || !B) return 0.0;
    const double w = 2.0 * kPi * f;
    double re = 0.0, im = 0.0;
    const unsigned n = getNumModes();
    // Sums a*b / (wi^2 - w^2 + j*g*w) over the modes, split into real and imaginary parts, and
    // returns the squared magnitude. With one mode, ab = 1, wi^2 - w^2 = 3 and g*w = 4, d is 25,
    // re is 0.12, im is -0.16 and the result is 0.04.
    for (unsigned i = 0; i < n; ++i) {
        const double wi = 2.0 * kPi * frequencies_->component(i);
        const double g = losses_->component(i);
        const double ab = A->getLocation(int(i)) * B->getLocation(int(i));
        const double d = (wi * wi - w * w) * (wi * wi - w * w) + (g * w) * (g * w);
        // An undamped mode exactly at f makes d zero. It is left out of the sum, as the division
        // would give infinity or NaN.
        if (d == 0.0) continue;
        re += ab * (wi * wi - w * w) / d;
        im -= ab * g * w / d;
    }
    return re * re + im * im;
}

// ---- modal data files

bool SimpleObject::skipPast(std::FILE* file, int c)
{
    // The character is held as an int so that EOF stays distinct from every byte value. On success
    // the stream stands just behind c.
    for (int ch = std::fgetc(file); ch != EOF; ch = std::fgetc(file))
        if (ch == c) return true;
    return false;
}

void SimpleObject::save(const char* path, const char* name)
{
    if (!context_) return;
    std::FILE* f = Open(path, "w");
    if (!f) {
        context_->errors().error(42);
        return;
    }
    CLocaleScope numbers;
    const unsigned M = getNumModes();
    const unsigned P = getNumPoints();
    // The file reader takes the title below as its first word and the count as its third item, so
    // a stream with this line must be moved past the closing @ before initialize is called.
    if (name) std::fprintf(f, "@ geometry info: %s @\n\n", name);
    std::fprintf(f, "Modal_data_for_Pherin_object:\n\n");
    std::fprintf(f, "number_of_modes: %d\n", int(M));
    std::fprintf(f, "number_of_points: %d\n", int(P));
    std::fprintf(f, "\n");
    // The labels contain no spaces, because the reader takes each as one word. Frequencies and
    // losses keep eight decimals, shape values 15 significant digits, so a reread value can differ
    // slightly.
    for (unsigned i = 0; i < M; ++i)
        std::fprintf(f, "freq%d_Hz:  %1.8f    abs%d_1/s:  %1.8f\n", int(i), frequencies_->component(i), int(i),
                     losses_->component(i));
    for (unsigned i = 0; i < M; ++i) {
        std::fprintf(f, "mode%d:\n", int(i));
        for (unsigned j = 0; j < P; ++j) std::fprintf(f, "%20.15g\n", modalMatrix_->element(i, j));
    }
    // Buffered text may reach the disk only on closing, so a full disk can show up here first.
    if (Close(f) != 0) context_->errors().error(42);
}

int SimpleObject::initialize(std::FILE* file)
{
    // Returns -1 when nothing was taken over, 0 when the text broke off after the object had been
    // resized, and 1 when the reading ran to its end, even if single numbers were reported and
    // replaced.
    if (!context_ || !file) return -1;
    ErrorManager& errors = context_->errors();
    CLocaleScope numbers;
    char word[256];
    int M = 0, P = 0;
    // The title and the first count's label are skipped without a look at their wording; the
    // counts behind them decide whether the file is accepted.
    if (!readWord(file, word)) errors.error(20);
    if (!readWord(file, word)) errors.error(20);
    // Without its counts the text is no modal data (any other file, or
    // nothing at all): no object is made of it.
    if (std::fscanf(file, " %d", &M) != 1 || !readWord(file, word) || std::fscanf(file, " %d", &P) != 1) {
        errors.error(20, "no counts of modes and points: not a modal data file");
        return -1;
    }
    // Counts are refused when negative, beyond any model, or more than the
    // rest of the file can hold: nothing is sized for them.
    const long rest = remainingBytes(file);
    // For 2 modes and 3 points the estimate is 2 * (10 + 3 * 2) = 32 bytes, so a rest of 22 passes
    // with the allowance of 10 and 21 is refused. The product is formed in double so that it
    // cannot overflow.
    const bool tooMany = M < 0 || P < 0 || M > kMaxModes || P > kMaxModes ||
                         (rest >= 0 && (double(M) * (kMinBytesPerMode + double(P) * kMinBytesPerValue) >
                                        double(rest) + kMinBytesPerMode));
    if (tooMany) {
        errors.error(20, "counts of modes (%d) or points (%d) the file cannot hold", M, P);
        return -1;
    }
    resizeModes(unsigned(M), unsigned(P));
    resize(M);
    // The scan accepts words such as "nan" and "inf", so these are reported and replaced by zero
    // before they reach the modes.
    auto finite = [&](double& v) {
        if (std::isfinite(v)) return;
        errors.error(20, "number out of range");
        v = 0.0;
    };
    for (int i = 0; i < M; ++i) {
        double f = 0.0, g = 0.0;
        if (!readLabelled(file, word, f)) {
            errors.error(20);
            return 0;
        }
        finite(f);
        // Negative and tiny frequencies become exactly zero: -3 and 0.00005 both give 0. The
        // negated comparison would also catch a NaN.
        if (!(f >= 0.0001)) f = 0.0;
        frequencies_->changeBreakpoint(unsigned(i), f);
        if (!readLabelled(file, word, g)) {
            errors.error(20);
            g = 0.0; // a loss that cannot be read: no damping
        }
        finite(g);
        losses_->changeBreakpoint(unsigned(i), g);
    }
    for (int i = 0; i < M; ++i) {
        if (!readWord(file, word)) {
            errors.error(20);
            return 0;
        }
        for (int j = 0; j < P; ++j) {
            double s = 0.0;
            if (std::fscanf(file, " %lf", &s) != 1) {
                errors.error(20);
                // The entry stays as the resize left it, and reading goes on with the next point.
                continue;
            }
            finite(s);
            modalMatrix_->set(unsigned(i), unsigned(j), s);
        }
    }
    adjustFieldDependents();
    return 1;
}

// ---- printing, hybrid accesses, borrowed modes

void SimpleObject::print()
{
    if (!context_) return;
    MessageManager& m = context_->messages();
    m.print(16, "\n=====> Simple PHERIN object <=====\n");
    m.print(16, "number of modes : %d\n", int(getNumModes()));
    m.print(16, "number of points: %d\n", int(getNumPoints()));
    m.print(16, "modal data:\n");
    if (modalMatrix_) modalMatrix_->print();
    m.print(16, "frequency vector:\n");
    frequencies_->getValue()->print();
    m.print(16, "loss vector:\n");
    losses_->getValue()->print();
}

Access* SimpleObject::makeHybridAccess(int, int)
{
    // A plain simple object offers no hybrid access, so callers have to expect null.
    if (context_) context_->errors().error(50);
    return nullptr;
}

Access* SimpleObject::makeTriHybridAccess(int, int, int)
{
    if (context_) context_->errors().error(50);
    return nullptr;
}

void SimpleObject::initialize(ModalObject* other)
{
    if (!context_) return;
    auto* simple = dynamic_cast<SimpleObject*>(other);
    // The cast also gives null for a null argument. The object itself is refused because its
    // matrix is deleted below before the lender's is copied.
    if (!simple || simple == this || !simple->getFrequencies() || !simple->getLosses()) {
        context_->errors().error(28);
        return;
    }
    // Same input order as getPhysical relies on: frequencies, losses, then the losses controller
    // if there is one.
    std::vector<Controller*> inputs{simple->getFrequencies(), simple->getLosses()};
    if (lossesController_) inputs.push_back(lossesController_);
    if (coefficientUpdater_) {
        // Detached first, so that its inputs do not keep a pointer to the deleted updater.
        coefficientUpdater_->detachFromInputs();
        delete coefficientUpdater_;
    }
    // Frequencies and losses are shared by pointer, so later changes in the lender show here. The
    // matrix below is a copy of its own.
    frequencies_ = simple->getFrequencies();
    losses_ = simple->getLosses();
    coefficientUpdater_ = new ActionController(0, inputs, &ModalObject::recursion_coefficients_compute,
                                               &ModalObject::recursion_coefficients_redimension, this);
    if (simple->getNormalizationController()) setNormalizationController(simple->getNormalizationController());
    delete modalMatrix_;
    modalMatrix_ = simple->modalMatrix_ ? context_->newMatrix(simple->modalMatrix_) : context_->newMatrix();
    // Without a mode computer update() does nothing, so the old inputs can no longer overwrite the
    // borrowed modes.
    modeComputer_ = nullptr;
    adjustFieldDependents();
}

} // namespace Pherin
