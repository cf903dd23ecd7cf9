// flthost: runs any filter plug-in over image files, shows its dialogs, and reads and writes its
// settings blocks. It knows no plug-in's inside: everything goes through the exports, the class
// descriptor and the filter's virtual operations, as in the application.
#include "flthost.h"

#include "cli.h"
#include "commands.h"
#include "interrupt.h"
#include "library.h"
#include "report.h"
#include "run.h"
#include "sheet.h"
#include "task_pool.h"

#include <fcntl.h>
#include <io.h>

int FlthostMain(int argc, char** argv) {
    // Lines end in \n alone, on a terminal, in a pipe and in the message log alike.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    CatchInterrupts();
    Options options;
    const std::string problem = Parse(argc, argv, options);
    if (!problem.empty()) return Usage(problem);
    const std::string& c = options.command;
    if (c == "help" || c == "version") {
        if (Interrupted()) return Fail(kFilterFailed, "", "interrupted; nothing printed");
        return WriteStdout(c == "help" ? UsageText(options.helpTopic) : VersionText());
    }
    if (c == "sheet")
        return MakeContactSheet(options.out.value_or(""), options.columns.value_or(""), options.sheetImages);

    if (c == "run") TaskPool::StartShared();
    kit::Library library;
    std::string error;
    if (!library.Load(options.plugin, error)) return Fail(kBadInput, options.plugin, error);
    if (c == "info") return Info(library, options.settings(), options.json);
    if (c == "about") return About(library);
    if (c == "configure") return Configure(library, *options.settings());
    if (c == "defaults") return Defaults(library, *options.settings());
    return Run(library, options);
}
