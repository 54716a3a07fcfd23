// tess_mexrun LIBRARY INPUT OUTPUT: calls one extension through the
// in-process host, for the Octave suites to compare against the Octave build
// of the same sources. All numbers are little-endian binary, as Octave's
// fwrite writes them.
//
// INPUT:  int32 nlhs, int32 nrhs, then per argument
//           int32 kind, int64 rows, int64 columns, data
//         kind 0 real double (rows*columns doubles), 1 char (rows*columns
//         bytes), 2 complex double (real then imaginary parts), 3 sparse
//         double (full values), 4 int32, 5 logical (bytes), 6 single,
//         7 uint8.
// OUTPUT: int32 status: 0 results follow, 1 an error was raised.
//         0: int32 count, then per slot int64 rows, int64 columns (-1 -1
//            for an empty slot) and rows*columns doubles.
//         1: int32 length, identifier bytes, int32 length, message bytes.
// Exit status 0, or 1 when the host saw a leak or misuse, or on bad input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex_host.h"

namespace {

template <class T>
T readValue(std::istream& in) {
    T v{};
    if (!in.read(reinterpret_cast<char*>(&v), sizeof v))
        throw std::runtime_error("input too short");
    return v;
}

void readBytes(std::istream& in, void* to, size_t bytes) {
    if (bytes != 0 && !in.read(static_cast<char*>(to), static_cast<std::streamsize>(bytes)))
        throw std::runtime_error("input too short");
}

mexhost::Array readArgument(std::istream& in) {
    const int32_t kind = readValue<int32_t>(in);
    const int64_t rows = readValue<int64_t>(in);
    const int64_t columns = readValue<int64_t>(in);
    if (rows < 0 || columns < 0) throw std::runtime_error("negative size");
    const size_t m = static_cast<size_t>(rows), n = static_cast<size_t>(columns);
    mexhost::Array a;
    switch (kind) {
        case 0:
            a = mexhost::doubleMatrix(m, n);
            break;
        case 1: {
            std::string text(m * n, '\0');
            readBytes(in, &text[0], text.size());
            if (m > 1) throw std::runtime_error("only character row vectors are supported");
            return mexhost::charArray(text);
        }
        case 2:
            a = mexhost::complexMatrix(m, n);
            break;
        case 3:
            a = mexhost::sparseMatrix(m, n);
            break;
        case 4:
            a = mexhost::numericMatrix(mexhost::ClassId::Int32, m, n);
            break;
        case 5:
            a = mexhost::numericMatrix(mexhost::ClassId::Logical, m, n);
            break;
        case 6:
            a = mexhost::numericMatrix(mexhost::ClassId::Single, m, n);
            break;
        case 7:
            a = mexhost::numericMatrix(mexhost::ClassId::Uint8, m, n);
            break;
        default:
            throw std::runtime_error("unknown argument kind " + std::to_string(kind));
    }
    const size_t bytes = m * n * mexhost::elementBytes(a.get());
    readBytes(in, mexhost::storage(a.get()), bytes);
    if (kind == 2) readBytes(in, mexhost::storage(a.get(), true), bytes);
    return a;
}

template <class T>
void writeValue(std::ostream& out, T v) {
    out.write(reinterpret_cast<const char*>(&v), sizeof v);
}

void writeText(std::ostream& out, const std::string& s) {
    writeValue<int32_t>(out, static_cast<int32_t>(s.size()));
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tess_mexrun LIBRARY INPUT OUTPUT\n";
        return 2;
    }
    try {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot open ") + argv[2]);
        const int32_t nlhs = readValue<int32_t>(in);
        const int32_t nrhs = readValue<int32_t>(in);
        std::vector<mexhost::Array> args;
        for (int32_t k = 0; k < nrhs; ++k) args.push_back(readArgument(in));

        const mexhost::Extension ext(argv[1]);
        std::vector<const mxArray*> inputs;
        for (const auto& a : args) inputs.push_back(a.get());
        const mexhost::CallResult r = ext.call(nlhs, inputs);

        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
        writeValue<int32_t>(out, r.raised ? 1 : 0);
        if (r.raised) {
            writeText(out, r.errorId);
            writeText(out, r.errorMessage);
        } else {
            writeValue<int32_t>(out, static_cast<int32_t>(r.outputs.size()));
            for (const auto& o : r.outputs) {
                if (!o) {
                    writeValue<int64_t>(out, -1);
                    writeValue<int64_t>(out, -1);
                    continue;
                }
                writeValue<int64_t>(out, static_cast<int64_t>(mxGetM(o.get())));
                writeValue<int64_t>(out, static_cast<int64_t>(mxGetN(o.get())));
                const std::vector<double> v = mexhost::values(o.get());
                out.write(reinterpret_cast<const char*>(v.data()),
                          static_cast<std::streamsize>(v.size() * sizeof(double)));
            }
        }
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
        if (!r.clean()) {
            std::cerr << "tess_mexrun: " << argv[1] << " left " << r.leakedBlocks << " blocks and "
                      << r.leakedArrays << " arrays behind";
            for (const auto& f : r.faults) std::cerr << "; " << f;
            std::cerr << "\n";
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tess_mexrun: " << e.what() << "\n";
        return 1;
    }
}
