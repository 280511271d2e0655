// Controller values to and from text files.
#include "controllers/Controller.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"
#include "services/Files.h"

#include <cstdio>
#include <vector>

namespace Pherin {

namespace {

// More values than any controller of a model holds: a file past it is not a
// controller's (and would take gigabytes to hold).
constexpr std::size_t kMaxLoadedValues = std::size_t(1) << 24;

bool writeValue(std::FILE* f, double x, bool first)
{
    // The values 1 and 0.5 come out as " 1  0.5"; fprintf answers a negative number on failure.
    return std::fprintf(f, first ? " %.10lg" : "  %.10lg", x) > 0;
}

} // namespace

int Controller::save(const char* path, unsigned rows, unsigned columns, const char* comment) const
{
    if (!path) return -1;
    CLocaleScope numbers;
    std::FILE* f = Open(path, "w");
    if (!f) return -1;
    bool ok = std::fprintf(f, "%%class: %s\n%%name: %s\n%%length: %u\n", getClassName(), getID(),
                           getDimension()) > 0;
    if (comment) ok = ok && std::fprintf(f, "%%%s\n", comment) >= 0;
    const unsigned n = getDimension();
    if (rows > 0 && columns > 0) {
        for (unsigned j = 0; j < rows && ok; ++j) {
            for (unsigned k = 0; k < columns && ok; ++k) {
                // For 2 rows of 3 columns and dimension 5, the last cell has i = 5 and ends its
                // row early, though the row still gets its line end. The 64-bit product keeps
                // large tables from wrapping back to low components.
                const std::uint64_t i = std::uint64_t(j) * columns + k;
                if (i >= n) break;
                ok = writeValue(f, component(unsigned(i)), k == 0);
            }
            ok = ok && std::fputc('\n', f) != EOF;
        }
        ok = ok && std::fputc('\n', f) != EOF;
    } else {
        for (unsigned i = 0; i < n && ok; ++i) ok = writeValue(f, component(i), i == 0);
        ok = ok && std::fputc('\n', f) != EOF;
    }
    ok = !std::ferror(f) && ok;
    // The file is closed even after a failed write, and the result counts because buffered text
    // may reach the disk only at this point.
    if (Close(f) != 0) ok = false;
    return ok ? 0 : -1;
}

int Controller::load(const char* path)
{
    if (!path) return -1;
    CLocaleScope numbers;
    std::FILE* f = Open(path, "r");
    if (!f) return -1;
    int ch = std::fgetc(f);
    while (ch == '%') {
        while (ch != '\n' && ch != EOF) ch = std::fgetc(f);
        if (ch != EOF) ch = std::fgetc(f);
    }
    // The first character of the numbers, read by the loop above.
    if (ch != EOF) std::ungetc(ch, f);
    // Values are collected here first, so a refusal below leaves the controller as it was.
    std::vector<double> values;
    double x = 0.0;
    bool tooMany = false;
    while (std::fscanf(f, "%lf", &x) == 1) {
        // The size is tested before the append: exactly 16777216 values are accepted and one more
        // is refused.
        if (values.size() == kMaxLoadedValues) {
            tooMany = true;
            break;
        }
        values.push_back(x);
    }
    Close(f);
    if (tooMany) {
        if (context_) context_->errors().error(-1, "too many values in file %s", path);
        return -1;
    }
    const auto n = unsigned(values.size());
    if (n != getDimension()) {
        if (!canResize()) {
            if (context_) context_->errors().error(-1, "cannot resize %s", getClassName());
            return -1;
        }
        resize(int(n));
    }
    // resize() is virtual, so the copy is bounded by the dimension that actually resulted.
    const unsigned m = std::min(n, getDimension());
    for (unsigned i = 0; i < m; ++i) value_->set(int(i), values[i]);
    // Listeners are woken and marked as announceChange() does, so they recompute from the loaded
    // values.
    if (frozen_) recursiveUnfreeze();
    for (Controller* l : listeners_) {
        if (l->frozen_) l->unfreeze();
        l->needsUpdate_ = true;
    }
    return 0;
}

void dropOwnedController(Context* ctx, Controller*& c)
{
    // The registry is asked about the pointer before it is dereferenced, since it may already be
    // deleted. Without a context there is no one to ask and the pointer must be live.
    if (c && (!ctx || ctx->registry().exists(c))) {
        // Inputs must forget this controller before it goes, or their next announcement would
        // reach freed memory.
        c->detachFromInputs();
        delete c;
    }
    c = nullptr;
}

} // namespace Pherin
