% r = tessdesc_results(kernel, files, name)
% The result files of a call with that number of files and data-set name:
% r.P, r.G, r.m (paths), and r.delete() removes those that exist.
function r = tessdesc_results(kernel, files, name)
  suffix = sprintf('_%d_%s', files, name);
  r.P = [kernel 'P' suffix];
  r.G = [kernel 'G' suffix];
  r.m = [kernel 'm' suffix];
  r.delete = @() cellfun(@remove_if_present, {r.P, r.G, r.m});
end

function remove_if_present(path)
  if exist(path, 'file')
    delete(path);
  end
end
