# Reads the rules of the local Outlook Classic profile through Outlook's COM object model and
# prints them, translated into Kalvo's rules with what could not be translated, as one JSON
# object on standard output. The program that starts it reads nothing else.

# Every failure ends the protected walk below, which then reports the profile as unreadable.
$ErrorActionPreference = 'Stop'

# Set before anything is printed: the reader takes the output as UTF-8, without a byte-order mark.
$utf8 = New-Object System.Text.UTF8Encoding $false
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8

# Outlook conditions with an equivalent, in the order they are read: the Outlook name, how it is
# read, the field and the operator of the conditions it gives.
$ConditionRows = @(
  @('From', 'recipients', 'from', 'equals'),
  @('SenderAddress', 'texts', 'from', 'contains'),
  @('Subject', 'texts', 'subject', 'contains'),
  @('Body', 'texts', 'body', 'contains'),
  @('BodyOrSubject', 'texts', 'subjectOrBody', 'contains'),
  @('MessageHeader', 'texts', 'header', 'contains'),
  @('SentTo', 'recipients', 'to', 'equals'),
  @('CC', 'recipients', 'cc', 'equals'),
  @('ToOrCc', 'recipients', 'toOrCc', 'equals'),
  @('HasAttachment', 'boolean', 'hasAttachments', 'is'),
  @('OnlyToMe', 'boolean', 'onlyToMe', 'is'),
  @('Category', 'texts', 'category', 'equals'),
  @('Importance', 'importance', 'importance', 'is')
)

# Outlook conditions without an equivalent; an enabled one makes the rule incomplete.
$UnsupportedConditions = @(
  'DeferredDeliveryTime',
  'FlaggedForAction',
  'MeetingInviteOrUpdate',
  'NotTo',
  'OnOtherMachine',
  'ReceivedInDateRange',
  'SenderInAddressList'
)

# Outlook actions with an equivalent, in the order they are read, and their action types.
$ActionRows = @(
  @('MoveToFolder', 'moveToFolder'),
  @('CopyToFolder', 'copyToFolder'),
  @('Delete', 'delete'),
  @('MarkAsRead', 'markAsRead'),
  @('MarkImportance', 'markImportant'),
  @('AssignToCategory', 'applyCategory')
)

# Outlook actions without an equivalent; an enabled one makes the rule incomplete.
$UnsupportedActions = @(
  'CC',
  'ClearCategories',
  'DesktopAlert',
  'Forward',
  'ForwardAsAttachment',
  'NewItemAlert',
  'NotifyDelivery',
  'NotifyRead',
  'PlaySound',
  'Redirect',
  'Reply',
  'RunScript',
  'ServerReply',
  'StartApplication'
)

function Release-ComObject {
  param($Value)
  if ($null -ne $Value -and [System.Runtime.InteropServices.Marshal]::IsComObject($Value)) {
    [void][System.Runtime.InteropServices.Marshal]::FinalReleaseComObject($Value)
  }
}

# The property's value, or null. The comma keeps a collection whole instead of letting the
# function's output unroll it.
function Read-ComProperty {
  param($Object, [string]$Name)
  if ($null -eq $Object) {
    return $null
  }
  try {
    $value = $Object.$Name
  } catch {
    return $null
  }
  return , $value
}

function Test-Enabled {
  param($Item)
  return ($null -ne $Item) -and ((Read-ComProperty $Item 'Enabled') -eq $true)
}

function New-RuleCondition {
  param([string]$Field, [string]$Operator, [string]$Value)
  return [ordered]@{
    id = [guid]::NewGuid().ToString()
    field = $Field
    operator = $Operator
    value = $Value
  }
}

function New-RuleAction {
  param([string]$ActionType, $FolderId, $FolderName, $Category)
  return [ordered]@{
    id = [guid]::NewGuid().ToString()
    order = 0
    actionType = $ActionType
    targetFolderId = $FolderId
    targetFolderName = $FolderName
    forwardTo = $null
    category = $Category
  }
}

function Read-TextArray {
  param($Condition)
  $texts = New-Object System.Collections.ArrayList
  if (-not (Test-Enabled $Condition)) {
    return , $texts
  }
  $items = Read-ComProperty $Condition 'Text'
  if ($null -eq $items) {
    $items = Read-ComProperty $Condition 'Categories'
  }
  foreach ($item in @($items)) {
    if ($null -eq $item) {
      continue
    }
    $text = [string]$item
    if (-not [string]::IsNullOrWhiteSpace($text)) {
      [void]$texts.Add($text.Trim())
    }
  }
  return , $texts
}

function Add-TextConditions {
  param($Target, $Condition, [string]$Field, [string]$Operator = 'contains')
  foreach ($text in (Read-TextArray $Condition)) {
    [void]$Target.Add((New-RuleCondition $Field $Operator $text))
  }
}

# The SMTP address of an Exchange user where there is one, else the recipient's own address,
# else its display name.
function Read-RecipientAddress {
  param($Recipient)
  try {
    [void]$Recipient.Resolve()
  } catch {
  }
  $address = [string](Read-ComProperty $Recipient 'Address')
  $entry = Read-ComProperty $Recipient 'AddressEntry'
  $exchangeUser = $null
  try {
    if ($null -ne $entry) {
      $exchangeUser = $entry.GetExchangeUser()
      $smtp = [string](Read-ComProperty $exchangeUser 'PrimarySmtpAddress')
      if (-not [string]::IsNullOrWhiteSpace($smtp)) {
        $address = $smtp
      }
    }
  } finally {
    Release-ComObject $exchangeUser
    Release-ComObject $entry
  }
  if ([string]::IsNullOrWhiteSpace($address)) {
    $address = [string](Read-ComProperty $Recipient 'Name')
  }
  return $address
}

function Add-RecipientConditions {
  param($Target, $Condition, [string]$Field)
  if (-not (Test-Enabled $Condition)) {
    return
  }
  $recipients = Read-ComProperty $Condition 'Recipients'
  if ($null -eq $recipients) {
    return
  }
  try {
    $count = [int]$recipients.Count
    for ($index = 1; $index -le $count; $index++) {
      $recipient = $recipients.Item($index)
      try {
        $address = Read-RecipientAddress $recipient
        if (-not [string]::IsNullOrWhiteSpace($address)) {
          [void]$Target.Add((New-RuleCondition $Field 'equals' $address.Trim()))
        }
      } finally {
        Release-ComObject $recipient
      }
    }
  } finally {
    Release-ComObject $recipients
  }
}

function Add-BooleanCondition {
  param($Target, $Condition, [string]$Field)
  if (Test-Enabled $Condition) {
    [void]$Target.Add((New-RuleCondition $Field 'is' 'true'))
  }
}

function Read-FolderAction {
  param($Action, [string]$ActionType, [string]$StoreId)
  if (-not (Test-Enabled $Action)) {
    return $null
  }
  $folder = Read-ComProperty $Action 'Folder'
  if ($null -eq $folder) {
    return $null
  }
  try {
    $path = [string](Read-ComProperty $folder 'FolderPath')
    if ([string]::IsNullOrWhiteSpace($path)) {
      $path = [string](Read-ComProperty $folder 'Name')
    }
    return New-RuleAction $ActionType ('outlook:{0}:{1}' -f $StoreId, $path) $path $null
  } finally {
    Release-ComObject $folder
  }
}

# The rows of $ConditionRows over a rule's Conditions or Exceptions, into $Target.
function Add-Conditions {
  param($Target, $Conditions)
  foreach ($row in $ConditionRows) {
    $condition = Read-ComProperty $Conditions $row[0]
    try {
      switch ($row[1]) {
        'recipients' { Add-RecipientConditions $Target $condition $row[2] }
        'texts' { Add-TextConditions $Target $condition $row[2] $row[3] }
        'boolean' { Add-BooleanCondition $Target $condition $row[2] }
        'importance' {
          if (Test-Enabled $condition) {
            $importance = 'normal'
            if ((Read-ComProperty $condition 'Importance') -eq 2) {
              $importance = 'alta'
            }
            [void]$Target.Add((New-RuleCondition $row[2] $row[3] $importance))
          }
        }
      }
    } finally {
      Release-ComObject $condition
    }
  }
}

# One Outlook rule as a Kalvo rule, with the reasons it could not be translated completely.
function Convert-OutlookRule {
  param($Rule, [string]$StoreId, [int]$TranslatedBefore)
  $reasons = New-Object System.Collections.ArrayList
  $conditionList = New-Object System.Collections.ArrayList
  $exceptionList = New-Object System.Collections.ArrayList
  $actionList = New-Object System.Collections.ArrayList
  $stopProcessing = $false
  $conditions = $null
  $exceptions = $null
  $actions = $null
  try {
    if ($null -eq (Read-ComProperty $Rule 'RuleType')) {
      [void]$reasons.Add('O tipo da regra não pôde ser identificado.')
    }
    $conditions = Read-ComProperty $Rule 'Conditions'
    $exceptions = Read-ComProperty $Rule 'Exceptions'
    $actions = Read-ComProperty $Rule 'Actions'

    Add-Conditions $conditionList $conditions
    Add-Conditions $exceptionList $exceptions

    foreach ($name in $UnsupportedConditions) {
      $condition = Read-ComProperty $conditions $name
      try {
        if (Test-Enabled $condition) {
          [void]$reasons.Add(('Condição não compatível: {0}.' -f $name))
        }
      } finally {
        Release-ComObject $condition
      }
    }

    foreach ($row in $ActionRows) {
      $action = Read-ComProperty $actions $row[0]
      try {
        switch ($row[0]) {
          { $_ -eq 'MoveToFolder' -or $_ -eq 'CopyToFolder' } {
            $translated = Read-FolderAction $action $row[1] $StoreId
            if ($null -ne $translated) {
              [void]$actionList.Add($translated)
            }
          }
          'AssignToCategory' {
            if (Test-Enabled $action) {
              $category = @(Read-ComProperty $action 'Categories') -join ' '
              if (-not [string]::IsNullOrWhiteSpace($category)) {
                [void]$actionList.Add((New-RuleAction $row[1] $null $null $category))
              }
            }
          }
          default {
            if (Test-Enabled $action) {
              [void]$actionList.Add((New-RuleAction $row[1] $null $null $null))
            }
          }
        }
      } finally {
        Release-ComObject $action
      }
    }

    $stop = Read-ComProperty $actions 'Stop'
    try {
      $stopProcessing = Test-Enabled $stop
    } finally {
      Release-ComObject $stop
    }

    foreach ($name in $UnsupportedActions) {
      $action = Read-ComProperty $actions $name
      try {
        if (Test-Enabled $action) {
          [void]$reasons.Add(('Ação não compatível: {0}.' -f $name))
        }
      } finally {
        Release-ComObject $action
      }
    }
  } finally {
    Release-ComObject $actions
    Release-ComObject $exceptions
    Release-ComObject $conditions
  }

  for ($index = 0; $index -lt $actionList.Count; $index++) {
    $actionList[$index]['order'] = $index
  }
  if ($conditionList.Count -eq 0) {
    [void]$reasons.Add('Nenhuma condição compatível foi encontrada.')
  }
  if ($actionList.Count -eq 0) {
    [void]$reasons.Add('Nenhuma ação compatível foi encontrada.')
  }

  $order = $TranslatedBefore
  $executionOrder = Read-ComProperty $Rule 'ExecutionOrder'
  if ($null -ne $executionOrder) {
    try {
      $order = [int]$executionOrder
    } catch {
      $order = $TranslatedBefore
    }
  }
  $lastError = $null
  if ($reasons.Count -gt 0) {
    $lastError = $reasons -join ' '
  }

  $translatedRule = [ordered]@{
    id = [guid]::NewGuid().ToString()
    accountId = ''
    name = [string](Read-ComProperty $Rule 'Name')
    enabled = ((Read-ComProperty $Rule 'Enabled') -eq $true) -and ($reasons.Count -eq 0)
    order = $order
    matchMode = 'all'
    conditions = $conditionList
    exceptions = $exceptionList
    actions = $actionList
    stopProcessing = $stopProcessing
    lastRunAt = $null
    processedCount = 0
    lastError = $lastError
    revision = 1
  }
  return @{ Rule = $translatedRule; Reasons = $reasons }
}

$result = [ordered]@{
  available = $false
  profileConfigured = $false
  rules = @()
  warnings = @()
  unsupported = @()
  error = $null
}

$outlook = $null
$namespace = $null
$stores = $null
try {
  $outlook = New-Object -ComObject 'Outlook.Application'
  $namespace = $outlook.GetNamespace('MAPI')
  $stores = $namespace.Stores
  $storeCount = [int]$stores.Count
  $result.available = $true
  $result.profileConfigured = $storeCount -gt 0

  $rules = New-Object System.Collections.ArrayList
  $unsupported = New-Object System.Collections.ArrayList
  for ($storeIndex = 1; $storeIndex -le $storeCount; $storeIndex++) {
    $store = $null
    $storeRules = $null
    try {
      $store = $stores.Item($storeIndex)
      $storeId = [string]$store.StoreID
      $storeRules = $store.GetRules()
      $ruleCount = [int]$storeRules.Count
      for ($ruleIndex = 1; $ruleIndex -le $ruleCount; $ruleIndex++) {
        $outlookRule = $storeRules.Item($ruleIndex)
        try {
          $translated = Convert-OutlookRule $outlookRule $storeId $rules.Count
          [void]$rules.Add($translated.Rule)
          if ($translated.Reasons.Count -gt 0) {
            [void]$unsupported.Add([ordered]@{
                name = $translated.Rule.name
                reasons = $translated.Reasons
              })
          }
        } finally {
          Release-ComObject $outlookRule
        }
      }
    } finally {
      Release-ComObject $storeRules
      Release-ComObject $store
    }
  }
  $result.rules = $rules
  $result.unsupported = $unsupported
} catch {
  $result.error = 'O Outlook Classic não está disponível ou não possui um perfil MAPI acessível.'
} finally {
  Release-ComObject $stores
  Release-ComObject $namespace
  Release-ComObject $outlook
}

[Console]::Out.Write(($result | ConvertTo-Json -Depth 12 -Compress))
