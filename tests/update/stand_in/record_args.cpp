// Stands in for a newly installed program: writes the arguments it was started with, one a
// line, to "started-with.txt" beside its own executable, and ends.
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0)
        return 1;
    self.resize(static_cast<std::size_t>(n));
    auto dir = self.substr(0, self.rfind('/'));
    std::ofstream out(dir + "/started-with.txt.part");
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    out.close();
    // Appears whole or not at all to the test that waits for it.
    return std::rename((dir + "/started-with.txt.part").c_str(), (dir + "/started-with.txt").c_str()) == 0 ? 0 : 1;
}
