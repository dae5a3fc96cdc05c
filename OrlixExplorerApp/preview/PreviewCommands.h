// Commands of the preview pane's page toolbar.
#pragma once

namespace PreviewCmd {
enum : int {
    FirstPage = 32771,
    PreviousPage = 32772,
    NextPage = 32773,
    LastPage = 32774,
    PageBox = 32775,
};
} // namespace PreviewCmd
