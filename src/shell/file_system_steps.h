#pragma once
// Every step by which a run changes the disk (a file made, renamed, flushed or deleted, a
// folder made or removed, a key of the stored state written or deleted) passes here
// first. Test builds install a hook that counts the steps and ends the process at a chosen
// one, to show that a run killed at any step leaves nothing the next run cannot put right;
// programs as shipped have none.

namespace quor {

using TFileSystemStepHook = void (*)();

// Installs the hook (null: none); called once, before any step.
void SetFileSystemStepHook(TFileSystemStepHook hook);

// Marks one step about to be taken.
void FileSystemStep();

}  // namespace quor
