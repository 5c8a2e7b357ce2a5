import { TagDialogs } from '../tags/TagDialogs'
import { Palette } from './Palette'
import { ReportViewerDialog } from './ReportViewerDialog'
import { UpdateNotice } from './UpdateNotice'
import { WhatsNew } from './WhatsNew'

/**
 * The shell's dialogs and notices. None shows in the window's first frame,
 * so their code (the palette's search, the colour picker) loads after it;
 * each opens from its own store's state, whenever it was set.
 */
export default function ShellDialogs() {
  return (
    <>
      <Palette />
      <UpdateNotice />
      <ReportViewerDialog />
      <WhatsNew />
      <TagDialogs />
    </>
  )
}
