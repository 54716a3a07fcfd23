## [u, state] = tess_splitmix64 (state): the next output of SplitMix64 from
## its 64-bit state, as a unit draw u = (output >> 11) * 2^-53, and the new
## state. The 64-bit words are four 16-bit limbs held in doubles, lowest
## first (Octave's uint64 saturates instead of wrapping, and its hexadecimal
## literals are integer types, hence double ()); the state starts as the
## seed's limbs, mod (floor (seed ./ 2 .^ [0 16 32 48]), 65536).
function [u, state] = tess_splitmix64 (state)
  state = add64 (state, double ([0x7C15, 0x7F4A, 0x79B9, 0x9E37]));
  z = state;
  z = mul64 (bitxor (z, shr64 (z, 30)), double ([0xE5B9, 0x1CE4, 0x476D, 0xBF58]));
  z = mul64 (bitxor (z, shr64 (z, 27)), double ([0x11EB, 0x1331, 0x49BB, 0x94D0]));
  z = bitxor (z, shr64 (z, 31));
  top = shr64 (z, 11);
  u = (top(1) + top(2) * 2^16 + top(3) * 2^32 + top(4) * 2^48) * 2^-53;
endfunction

function w = carry (w)
  for i = 1:3
    c = floor (w(i) / 65536);
    w(i) -= c * 65536;
    w(i + 1) += c;
  endfor
  w(4) = mod (w(4), 65536);
endfunction

function w = add64 (a, b)
  w = carry (a + b);
endfunction

function w = mul64 (a, b)
  w = zeros (1, 4);
  for i = 1:4
    for j = 1:5 - i
      w(i + j - 1) += a(i) * b(j);
    endfor
  endfor
  w = carry (w);
endfunction

function w = shr64 (a, s)
  q = floor (s / 16);
  r = mod (s, 16);
  a = [a, 0, 0, 0, 0];
  w = zeros (1, 4);
  for i = 1:4
    w(i) = floor (a(i + q) / 2^r) + mod (a(i + q + 1), 2^r) * 2^(16 - r);
  endfor
  w = mod (w, 65536);
endfunction
