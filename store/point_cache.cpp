#include "point_cache.h"

#include <algorithm>

namespace tess {

PointCache::PointCache(int64_t K, int32_t M)
    // new double[] without () leaves the doubles uninitialised: no page of
    // the storage is touched here.
    : storage_(new double[static_cast<size_t>(K) * static_cast<size_t>(M)]), K_(K), M_(M) {}

const double* PointCache::point(int64_t g, double* buffer) const {
    if (form_ != Form::Bytes) return storage_.get() + g * M_;
    const uint8_t* row = bytes() + g * M_;
    for (int32_t f = 0; f < M_; ++f) buffer[f] = row[f];
    return buffer;
}

void PointCache::widen() {
    if (form_ != Form::Bytes) return;
    // From the back: double i takes bytes [8i, 8i + 8), all at or past
    // byte i, so no byte is overwritten before it is read.
    const uint8_t* from = reinterpret_cast<const uint8_t*>(storage_.get());
    double* to = storage_.get();
    for (int64_t i = storageDoubles() - 1; i >= 0; --i) to[i] = from[i];
    form_ = Form::Doubles;
}

std::vector<double> PointCache::values() const {
    std::vector<double> v(static_cast<size_t>(storageDoubles()));
    if (form_ == Form::Bytes)
        std::copy(bytes(), bytes() + storageDoubles(), v.begin());
    else
        std::copy(storage_.get(), storage_.get() + storageDoubles(), v.begin());
    return v;
}

}  // namespace tess
