@echo off
rem Sorts the game's demo folder, or the folder dropped on this file, with
rem demosort -v, then waits for a key so that the window stays open to be
rem read. demosort.exe lies beside this file, wherever the window starts.
setlocal
if "%~1"=="" (
    "%~dp0demosort.exe" -v
) else (
    "%~dp0demosort.exe" -v "%~1"
)
set status=%errorlevel%
echo.
if "%status%"=="0" echo demosort is done.
if "%status%"=="1" echo demosort could not move or delete some demos; see above.
if "%status%"=="-1" echo Nothing to sort: no .cv file there, or no such folder.
pause
exit /b %status%
