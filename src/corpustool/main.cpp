// The corpus tool: one operation per run, chosen by the flags.
#include <iostream>
#include <new>
#include <string>

#include "corpustool/ConsoleLine.h"
#include "corpustool/Operations.h"
#include "corpustool/Reports.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/platform/process/FileSizeSignal.h"
#include "foundation/windows/file/CurrentDirectoryImpl.h"
#include "foundation/windows/file/ModuleNameImpl.h"

namespace {

// Prints the error that ends the run on a line of its own; the exit code.
int failure(const char* text) {
    borvane::classifier::endOpenLine(std::cout);
    std::cout << text << std::flush;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace borvane::classifier;
    // A file past `ulimit -f` fails its save with the error, not the tool.
    platform::process::ignoreFileSizeSignal();
    // Errors start a line of their own, also after a line of progress
    // figures.
    TrackedLines lines(std::cout);
    std::cout << "Quarvel Corpus Tool" << " " << "2.40" << "\n\n" << std::flush;
    try {
        std::string folder = windows::file::getModuleDirectory();
        windows::file::CurrentDirectoryImpl().set(folder);

        io::filesystem::LoadFileImpl loadFile;
        io::filesystem::SaveFileImpl saveFile;
        io::filesystem::ExistsFileImpl existsFile;
        windows::file::FileFinderImpl fileFinder;

        ToolConfig config(folder, argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
        ToolContext context{config, loadFile, saveFile, existsFile, fileFinder, std::cout, config.dir,
                            corpusName(config.dir)};
        runOperation(context);
    } catch (const exceptions::Exception& error) {
        return failure(error.what());
    } catch (const std::bad_alloc&) {
        return failure("Out of memory.");
    } catch (...) {
        return failure("A ... exception occured.");
    }
    return 0;
}
