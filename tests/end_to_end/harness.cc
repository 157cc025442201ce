#include "tests/end_to_end/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/test_support.h"

run_result run_demosort(const std::vector<std::string>& args, const std::string& cwd)
{
    std::string capture = make_temp_dir("capture");
    std::string out_path = capture + "/out";
    std::string err_path = capture + "/err";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(DEMOSORT_EXE));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            dup2(in, 0) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    remove_tree(capture);
    return result;
}

std::vector<std::string> demo_names_in_order(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent* entry = readdir(d)) {
        size_t len = strlen(entry->d_name);
        if (len >= 3 && strcasecmp(entry->d_name + len - 3, ".cv") == 0)
            names.push_back(entry->d_name);
    }
    closedir(d);
    return names;
}
