## g = tess_read_golden (file): one golden case, one "key values..." line per
## field, doubles as C99 hexadecimal floats. X, G and K come back as
## matrices.
function g = tess_read_golden (file)
  text = fileread (file);
  g = struct ();
  for line = strsplit (strtrim (text), "\n")
    words = strsplit (strtrim (line{1}), " ");
    key = words{1};
    if (strcmp (key, "kernel"))
      g.kernel = words{2};
    else
      g.(key) = cellfun (@hexfloat, words(2:end));
    endif
  endfor
  g.X = reshape (g.X, g.M, g.N);
  if (isfield (g, "G"))
    g.G = reshape (g.G(3:end), g.G(1), g.G(2));
  endif
  if (isfield (g, "K"))
    g.K = reshape (g.K, g.N, g.N);
  endif
endfunction

## A hexadecimal float ("-0x1.8p+3"), or a decimal number, nan or inf.
function v = hexfloat (s)
  t = regexp (s, '^(?<sign>[+-]?)0x(?<lead>[0-9a-fA-F])\.?(?<fraction>[0-9a-fA-F]*)p(?<exponent>[+-]?[0-9]+)$',
              "names", "once");
  if (isempty (t) || isempty (fieldnames (t)))
    v = str2double (s);
    return;
  endif
  mantissa = hex2dec ([t.lead t.fraction]);  # at most 53 bits: exact
  v = pow2 (mantissa, str2double (t.exponent) - 4 * numel (t.fraction));
  if (strcmp (t.sign, "-"))
    v = -v;
  endif
endfunction
