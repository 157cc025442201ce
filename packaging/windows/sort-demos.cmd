@echo off
rem Sorts the game's demo folder, or each folder dropped on this file in
rem turn, with demosort -v --summary, each named first, then waits for a
rem key so that the window stays open to be read. A save folder is
rem refused: its demos are the saved ones, which a sort would move into
rem save\save. demosort.exe lies beside this file, wherever the window
rem starts. The status is demosort's, of the last run that was not 0; 43
rem when a file or a save folder was dropped, as demosort's for a wrong
rem command line; -1 for a save folder that is not there, as demosort's
rem for a missing folder; and 9009, as cmd's for a program it cannot
rem find, without demosort.exe.
setlocal
rem Kept here, since shift moves %0 as well.
set "exe=%~dp0demosort.exe"
rem Opened inside a zip, Explorer takes only this file out, to a
rem temporary folder of its own.
if exist "%exe%" goto found
echo demosort.exe must sit beside sort-demos.cmd: extract the whole zip into a folder, then start sort-demos.cmd there.
pause
exit /b 9009

:found
set status=0
if not "%~1"=="" goto dropped
rem The folder that demosort sorts when it is given none.
echo Sorting c:\spellen\cavernox
"%exe%" -v --summary
call :said %errorlevel%
goto end

:dropped
rem Several folders are set apart by a blank line.
set several=
if not "%~2"=="" set several=yes
:next
rem A for variable is not parsed again: names with & or ) stay names.
set attr=
set name=
for %%f in ("%~1") do set attr=%%~af
for %%f in ("%~1") do set "name=%%~nxf"
rem Nothing there: demosort says so.
if not defined attr goto folder
if "%attr:~0,1%"=="d" goto folder
for %%f in ("%~1") do echo %%~f is a file: drop the folder that holds the demos onto sort-demos.cmd.
set status=43
goto shifted
:folder
if /i not "%name%"=="save" goto sort
rem A save folder that is not there is no save folder.
if not defined attr goto gone
for %%f in ("%~1") do echo %%~f is a save folder: drop the folder that holds it onto sort-demos.cmd.
set status=43
goto shifted
:gone
for %%f in ("%~1") do echo %%~f does not exist: drop the folder that holds the demos onto sort-demos.cmd.
set status=-1
goto shifted
:sort
rem A backslash at the end ("e:\" of a dropped drive) would escape the
rem closing quote: doubled, it reaches demosort as the one dropped.
set "dir=%~1"
if "%dir:~-1%"=="\" set "dir=%dir%\"
for %%f in ("%~1") do echo Sorting %%~f
"%exe%" -v --summary "%dir%"
call :said %errorlevel%
:shifted
if defined several echo.
shift
if not "%~1"=="" goto next

:end
pause
exit /b %status%

rem Says how the run with status %1 went.
:said
echo.
if "%1"=="0" echo demosort is done.
if "%1"=="1" echo demosort could not move or delete some demos, or not read the whole folder; see above.
if "%1"=="-1" echo Nothing to sort: no .cv file there, or no such folder. Drag the folder that holds the demos onto sort-demos.cmd.
if not "%1"=="0" set status=%1
goto :eof
