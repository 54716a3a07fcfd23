% [folder, cleanup] = tessdesc_scratch()
% A new empty folder for one test script; it is removed with everything in
% it when cleanup is cleared (or the script ends).
function [folder, cleanup] = tessdesc_scratch()
  folder = tempname();
  mkdir(folder);
  cleanup = onCleanup(@() remove_tree(folder));
end

function remove_tree(folder)
  confirm_recursive_rmdir(false, 'local');
  if exist(folder, 'dir')
    rmdir(folder, 's');
  end
end
