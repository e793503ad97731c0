// The "new version" a restart should start: says so and lists the
// descriptors it was given.
#include <dirent.h>

#include <cstdlib>
#include <iostream>
#include <set>

int main() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 1;
  for (dirent* e; (e = ::readdir(dir)) != nullptr;)
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  fds.erase(::dirfd(dir));
  ::closedir(dir);
  std::cout << "nueva versión" << std::endl << "fds";
  for (int fd : fds) std::cout << ' ' << fd;
  std::cout << std::endl;
  return 0;
}
