% X = tessdesc_fixture(folder, counts, m)
% Writes descriptor files img001_sift_data, img002_sift_data, ... into
% folder (created when missing), file i holding counts(i) points of m
% values, and returns the points as the columns of X in global order.
% Feature 1 of point g (0-based) is g, so no two points are equal; the
% others are multiples of 0.25 from 0 to 3, zeros included. The last line
% of the last file that holds points has no line end.
function X = tessdesc_fixture(folder, counts, m)
  if ! exist(folder, 'dir')
    mkdir(folder);
  end
  n = sum(counts);
  X = zeros(m, n);
  last = find(counts > 0, 1, 'last');
  g = 0;
  for i = 1:numel(counts)
    fid = fopen(sprintf('%s/img%03d_sift_data', folder, i), 'w');
    for j = 1:counts(i)
      x = [g, mod(g * 7 + (1:m-1) * 5, 13) / 4];
      X(:, g + 1) = x';
      line = strtrim(sprintf('%.17g ', x));
      if i == last && j == counts(i)
        fprintf(fid, '%s', line);
      else
        fprintf(fid, '%s\n', line);
      end
      g = g + 1;
    end
    fclose(fid);
  end
end
