// The point cache as the out-of-core pipeline fills it: the first K points of
// M values, point-major, in storage of K x M doubles allocated without
// initialisation, so that its pages are first touched by the threads that
// parse into them. When every cached value is an integer from 0 to 255
// (+0.0, not -0.0), as in SIFT descriptors, the fill may store them as
// bytes at the front of that storage (point g at bytes() + g x M) and leave
// the rest of it untouched: the loop's byte tier (byte_tier.h) reads the
// points after them into it. The values are the same exactly either way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tess {

class PointCache {
  public:
    // How the values are held.
    enum class Form {
        Doubles,    // doubles, known not all to be bytes
        Bytes,      // bytes at the front of the storage
        Unchecked,  // doubles, not checked for bytes
    };

    PointCache() = default;

    // Storage for K points of M doubles (K x M in 64 bits), not initialised,
    // its form Unchecked. Throws std::bad_alloc when it does not fit.
    PointCache(int64_t K, int32_t M);

    int64_t count() const { return K_; }
    int32_t M() const { return M_; }
    Form form() const { return form_; }
    void setForm(Form form) { form_ = form; }

    // The values as doubles (null when they are bytes), or as bytes (null
    // when they are doubles).
    const double* doubles() const { return form_ == Form::Bytes ? nullptr : storage_.get(); }
    const uint8_t* bytes() const {
        return form_ == Form::Bytes ? reinterpret_cast<const uint8_t*>(storage_.get()) : nullptr;
    }

    // The whole storage: K x M doubles, or 8 x K x M bytes.
    double* storage() { return storage_.get(); }
    int64_t storageDoubles() const { return K_ * M_; }

    // The values of cached point g (0 <= g < count()): its row of doubles,
    // or buffer (M doubles) filled from its bytes.
    const double* point(int64_t g, double* buffer) const;

    // Turns bytes into doubles in place (the same values exactly), touching
    // the whole storage; doubles stay as they are. One thread.
    void widen();

    // A copy of the K x M values as doubles. Allocates.
    std::vector<double> values() const;

  private:
    std::unique_ptr<double[]> storage_;
    int64_t K_ = 0;
    int32_t M_ = 0;
    Form form_ = Form::Unchecked;
};

}  // namespace tess
