## tf = tess_same_bits (a, b): same size and the same bits in every element
## (NaN payloads and signed zeros included).
function tf = tess_same_bits (a, b)
  tf = isequal (size (a), size (b)) ...
       && isequal (typecast (double (a(:)), "uint64"), typecast (double (b(:)), "uint64"));
endfunction
