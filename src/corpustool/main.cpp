// The corpus tool: one operation per run, chosen by the flags.
#include <iostream>
#include <new>
#include <string>

#include "corpustool/Operations.h"
#include "corpustool/Reports.h"
#include "corpustool/ToolConfig.h"
#include "corpustool/ToolContext.h"
#include "corpustool/windows/file/FileFinder.h"
#include "foundation/exceptions/Exception.h"
#include "foundation/io/filesystem/FileSystemImpl.h"
#include "foundation/windows/file/CurrentDirectoryImpl.h"
#include "foundation/windows/file/ModuleNameImpl.h"

int main(int argc, char** argv) {
    using namespace borvane::classifier;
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
        std::cout << error.what() << std::flush;
        return 1;
    } catch (const std::bad_alloc&) {
        std::cout << "Out of memory." << std::flush;
        return 1;
    } catch (...) {
        std::cout << "A ... exception occured." << std::flush;
        return 1;
    }
    return 0;
}
