@echo off
setlocal enabledelayedexpansion

rem Build and package the project.
set CONFIG=Release
set OUTDIR=%~dp0out
set LOGFILE=%OUTDIR%\build.log

if "%1"=="" goto usage
if /I "%1"=="debug" set CONFIG=Debug
if /I "%1"=="clean" goto clean

if not exist "%OUTDIR%" mkdir "%OUTDIR%"
echo Building %CONFIG% ... > "%LOGFILE%"

where msbuild >nul 2>&1
if errorlevel 1 (
    echo msbuild not found in PATH
    exit /b 1
)

msbuild project.sln /p:Configuration=%CONFIG% /m >> "%LOGFILE%" 2>&1
if %ERRORLEVEL% neq 0 (
    echo Build failed, see %LOGFILE%
    exit /b %ERRORLEVEL%
)

set COUNT=0
for %%f in (bin\%CONFIG%\*.dll bin\%CONFIG%\*.exe) do (
    copy /Y "%%f" "%OUTDIR%\" >nul
    set /a COUNT+=1
    echo copied %%~nxf
)
echo !COUNT! files copied

for /f "tokens=1-3 delims=/ " %%a in ("%DATE%") do set STAMP=%%c%%b%%a
set ZIPNAME=%OUTDIR%\package-%STAMP%.zip
if exist "%ZIPNAME%" del /F /Q "%ZIPNAME%"
powershell -NoProfile -Command "Compress-Archive -Path '%OUTDIR%\*' -DestinationPath '%ZIPNAME%'"

call :checksum "%ZIPNAME%"
goto end

:checksum
certutil -hashfile %1 SHA256 | findstr /v "hash" > "%~1.sha256"
echo checksum written to %~1.sha256
exit /b 0

:clean
if exist "%OUTDIR%" rmdir /S /Q "%OUTDIR%"
if exist bin rmdir /S /Q bin
if exist obj rmdir /S /Q obj
echo cleaned
goto end

:usage
echo Usage: %~nx0 [release^|debug^|clean]
echo.
echo   release   build the release configuration
echo   debug     build the debug configuration
echo   clean     remove build output
exit /b 2

:end
set PATH=%PATH%;%ProgramFiles%\Tools
pushd "%OUTDIR%"
dir /B *.zip
popd
endlocal
pause
