[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$Path,
    [int]$Days = 30,
    [switch]$WhatIf
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

function Get-OldFile {
    param(
        [Parameter(Mandatory, ValueFromPipeline)]
        [System.IO.DirectoryInfo]$Directory,
        [int]$OlderThanDays
    )
    process {
        $limit = (Get-Date).AddDays(-$OlderThanDays)
        Get-ChildItem -Path $Directory.FullName -File -Recurse |
            Where-Object { $_.LastWriteTime -lt $limit } |
            Sort-Object -Property Length -Descending
    }
}

function Write-Report {
    param([object[]]$Files)
    $total = ($Files | Measure-Object -Property Length -Sum).Sum
    [PSCustomObject]@{
        Count     = $Files.Count
        TotalMB   = [math]::Round($total / 1MB, 2)
        Oldest    = ($Files | Sort-Object LastWriteTime | Select-Object -First 1).FullName
        Generated = Get-Date -Format 'yyyy-MM-dd HH:mm'
    }
}

if (-not (Test-Path -Path $Path -PathType Container)) {
    Write-Error "Folder not found: $Path"
    exit 1
}

$dir = Get-Item -Path $Path
$files = @($dir | Get-OldFile -OlderThanDays $Days)
Write-Verbose "Found $($files.Count) files older than $Days days"

$report = Write-Report -Files $files
$report | Format-List

foreach ($file in $files) {
    try {
        if ($WhatIf) {
            Write-Host "Would remove $($file.FullName)" -ForegroundColor Yellow
        }
        else {
            Remove-Item -LiteralPath $file.FullName -Force -ErrorAction Stop
            Write-Verbose "Removed $($file.Name)"
        }
    }
    catch {
        Write-Warning "Could not remove $($file.FullName): $_"
    }
}

$services = Get-Service | Where-Object { $_.Status -eq 'Running' -and $_.StartType -eq 'Automatic' }
$services | Select-Object Name, DisplayName | Export-Csv -Path (Join-Path $env:TEMP 'services.csv') -NoTypeInformation

$hash = @{}
Get-Process | ForEach-Object {
    if (-not $hash.ContainsKey($_.ProcessName)) { $hash[$_.ProcessName] = 0 }
    $hash[$_.ProcessName] += $_.WorkingSet64
}
$hash.GetEnumerator() | Sort-Object Value -Descending | Select-Object -First 5 |
    ForEach-Object { '{0,-30} {1,10:N0}' -f $_.Key, ($_.Value / 1KB) }

$session = New-PSSession -ComputerName $env:COMPUTERNAME -ErrorAction SilentlyContinue
if ($null -ne $session) {
    Invoke-Command -Session $session -ScriptBlock { $PSVersionTable.PSVersion }
    Remove-PSSession $session
}
