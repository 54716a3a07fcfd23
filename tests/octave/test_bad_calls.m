## Every bad call raises an Octave error with the extension's identifier,
## the same identifier and message as the in-process build, and Octave
## carries on.
X = tess_sift_like (6, 4, 1);
valid = struct ("tessfact", {{X, 0.5, 0, 3}}, "tessrbf", {{X, 0.5, 0, 3}},
                "tesspair", {{X, 0.5, 0, 3, 3}}, "tessgram", {{X, 0.5}});
maxout = struct ("tessfact", 4, "tessrbf", 4, "tesspair", 4, "tessgram", 1);
ids = {"badData", "badGamma", "badTolerance", "badMaxRank", "badSplit"};
wrong_matrices = {int32(X), X > 0, "abc", X + 1i, sparse(X)};
wrong_scalars = {[], zeros(1, 0), 1 + 1i, sparse(1), "1", int32(1), [3 3], [3; 3]};
for name = fieldnames (valid)'
  name = name{1};
  args = valid.(name);
  tess_expect_bad_call (name, maxout.(name) + 1, [name ":tooManyOutputs"], args{:});
  extra = {1};
  if (strcmp (name, "tessgram"))
    extra = {X, 1};  # tessgram(X, Y, gamma) takes three
  endif
  tess_expect_bad_call (name, 1, [name ":tooManyInputs"], args{:}, extra{:});
  tess_expect_bad_call (name, 1, [name ":notEnoughInputs"], args{1:end-1});
  tess_expect_bad_call (name, 0, [name ":notEnoughInputs"]);
  for arg = 1:numel (args)
    if (arg == 1)
      wrong = wrong_matrices;
    else
      wrong = wrong_scalars;
    endif
    for w = 1:numel (wrong)
      bad = args;
      bad{arg} = wrong{w};
      tess_expect_bad_call (name, 1, [name ":" ids{arg}], bad{:});
    endfor
  endfor
  for value = [NaN, Inf, -Inf, -0.5]
    bad = args;
    bad{2} = value;
    tess_expect_bad_call (name, 1, [name ":badGamma"], bad{:});
  endfor
  if (numel (args) >= 4)
    for value = [NaN, -1, -1.5, Inf, -Inf, 2^31]
      bad = args;
      bad{4} = value;
      tess_expect_bad_call (name, 4, [name ":badMaxRank"], bad{:});
    endfor
  endif
endfor
for value = [NaN, -1, 7, Inf]
  tess_expect_bad_call ("tesspair", 4, "tesspair:badSplit", X, 0.5, 0, 3, value);
endfor
## Results that cannot fit in memory. The message gives the bytes available,
## fixed here so that both builds see the same figure.
setenv ("TESS_AVAILABLE_MEMORY", "1000000000");
tess_expect_bad_call ("tessgram", 1, "tessgram:outOfMemory", zeros (0, 2^31 - 1), 0.5);
tess_expect_bad_call ("tessgram", 1, "tessgram:outOfMemory", zeros (0, 2^26), 0.5);
tess_expect_bad_call ("tessfact", 4, "tessfact:outOfMemory", zeros (0, 2^20), 0.5, 0, 2^31 - 1);
## Small requests beyond a small injected figure: refused, both figures shown.
setenv ("TESS_AVAILABLE_MEMORY", "900");
tess_expect_bad_call ("tessgram", 1, "tessgram:outOfMemory", ones (2, 20), 0.5);
tess_expect_bad_call ("tesspair", 4, "tesspair:outOfMemory", ones (6, 20), 0.5, 0, 3, 3);
try
  tessgram (ones (2, 20), 0.5);
catch e
  assert (strfind (e.message, "3200 bytes needed, 900 bytes available"));
end_try_catch
unsetenv ("TESS_AVAILABLE_MEMORY");
## Still alive and well.
assert (tessgram ([1 2], 0.5)(1, 1), 1);
